#include "bounded_json.hpp"

#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// Builds the value from the parser's events, as the library's own builder
// does, with two differences: a container opened past the depth limit stops
// the parse at once, and a member of an ordered object is found through a hash
// of its object's names instead of a scan of the object (the scan made
// reading an object of n members take n² steps).
template <class Json>
class BoundedBuilder final : public nlohmann::json_sax<Json> {
    using Base = nlohmann::json_sax<Json>;
    static constexpr bool ORDERED = std::is_same_v<Json, nlohmann::ordered_json>;

public:
    explicit BoundedBuilder(std::size_t max_depth) : max_depth_(max_depth) {}

    Json& value() { return root_; }
    bool too_deep() const { return too_deep_; }

    bool null() override { return put(nullptr); }
    bool boolean(bool value) override { return put(value); }
    bool number_integer(typename Base::number_integer_t value) override { return put(value); }
    bool number_unsigned(typename Base::number_unsigned_t value) override { return put(value); }
    bool number_float(typename Base::number_float_t value, const typename Base::string_t&) override {
        return put(value);
    }
    bool string(typename Base::string_t& value) override { return put(std::move(value)); }
    bool binary(typename Base::binary_t&) override { return false; }

    bool start_object(std::size_t) override { return open(nlohmann::json::value_t::object); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(nlohmann::json::value_t::array); }
    bool end_array() override { return close(); }

    bool key(typename Base::string_t& name) override {
        Level& level = open_.back();
        auto& members = level.container->template get_ref<typename Json::object_t&>();
        if constexpr (ORDERED) {
            // The object is a vector of members: appended to without a search.
            auto& list = static_cast<typename Json::object_t::Container&>(members);
            const auto [found, added] = level.positions.try_emplace(name, list.size());
            if (added) list.emplace_back(std::move(name), nullptr);
            member_ = &list[found->second].second;
        } else {
            member_ = &members[std::move(name)];
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    struct Level {
        Json* container = nullptr;
        // An ordered object's member names and their places.
        std::unordered_map<std::string, std::size_t> positions;
    };

    // Where the next value goes: the root, the end of the innermost array, or
    // the member whose name came last. A container's address stays valid while
    // it is open: nothing is added to its parent meanwhile.
    Json* next_slot() {
        if (open_.empty()) return &root_;
        Json& container = *open_.back().container;
        if (container.is_array()) {
            auto& items = container.template get_ref<typename Json::array_t&>();
            items.emplace_back();
            return &items.back();
        }
        return member_;
    }

    template <class Value>
    bool put(Value&& value) {
        *next_slot() = Json(std::forward<Value>(value));
        return true;
    }

    bool open(nlohmann::json::value_t kind) {
        if (open_.size() >= max_depth_) {
            too_deep_ = true;
            return false;
        }
        Json* slot = next_slot();
        *slot = Json(kind);
        open_.push_back(Level{slot, {}});
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    std::size_t max_depth_;
    Json root_;
    std::vector<Level> open_;
    Json* member_ = nullptr;
    bool too_deep_ = false;
};

template <class Json>
std::optional<Json> parse_bounded(std::string_view text, std::size_t max_depth, bool* too_deep) {
    if (too_deep) *too_deep = false;
    try {
        BoundedBuilder<Json> builder(max_depth);
        if (!Json::sax_parse(text.begin(), text.end(), &builder)) {
            if (too_deep) *too_deep = builder.too_deep();
            return std::nullopt;
        }
        return std::move(builder.value());
    } catch (...) {
        // Out of memory, or a failure of the library's own: nothing read.
        return std::nullopt;
    }
}

}  // namespace

std::optional<nlohmann::json> parse_bounded_json(std::string_view text, std::size_t max_depth, bool* too_deep) {
    return parse_bounded<nlohmann::json>(text, max_depth, too_deep);
}

std::optional<nlohmann::ordered_json> parse_bounded_ordered_json(std::string_view text, std::size_t max_depth,
                                                                 bool* too_deep) {
    return parse_bounded<nlohmann::ordered_json>(text, max_depth, too_deep);
}
