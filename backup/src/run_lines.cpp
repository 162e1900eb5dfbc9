// The archiving run's log lines.
#include "run_lines.hpp"

#include "visible_text.hpp"

#include <typeinfo>
#if defined(__GNUG__)
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#endif

namespace fs = std::filesystem;

namespace {

std::string shown(const fs::path& path) { return tessarel_core::disp(path); }

// The readable name of a type: demangled where the compiler can.
std::string type_name(const std::type_info& type) {
#if defined(__GNUG__)
    int status = 0;
    // __cxa_demangle returns a malloc'd buffer, hence std::free as the deleter; status 0 means it
    // succeeded.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     std::free);
    if (status == 0 && demangled) return demangled.get();
#endif
    // Otherwise the implementation's raw name is shown.
    return type.name();
}

}  // namespace

std::string failure_reason(const std::system_error& failure) {
    std::string message = failure.code().message();
    // Some codes have an empty message; the exception's what() stands in for it then.
    return message.empty() ? std::string(failure.what()) : message;
}

std::string deletion_line(const fs::path& path) { return "SUPPRESSION DESTINATION — " + shown(path); }

std::string kept_deletion_line(const fs::path& path, const fs::path& kept) {
    return deletion_line(path) + " (conservé dans " + shown(kept) + ")";
}

std::string keep_error_line(const fs::path& path, std::string_view reason) {
    return "ERREUR CONSERVATION — " + shown(path) + " : " + std::string(reason) + " (fichier laissé en place)";
}

std::string kept_update_suffix(const fs::path& kept) { return " (ancienne version conservée dans " + shown(kept) + ")"; }

std::string expired_versions_line(const fs::path& folder, int days) {
    return "VERSIONS EXPIRÉES SUPPRIMÉES — " + shown(folder) + " (conservées plus de " + std::to_string(days) +
           " jours)";
}

std::string deletion_error_line(const fs::path& path, std::string_view reason) {
    return "ERREUR SUPPRESSION — " + shown(path) + " : " + std::string(reason);
}

std::string copy_line(const fs::path& source, bool verified) {
    // The check mark is added only when the copy was verified after writing.
    return "COPIE — " + shown(source) + (verified ? "  ✓ vérifié" : "");
}

std::string verification_error_line(const fs::path& source, std::string_view reason) {
    return "ERREUR VÉRIFICATION — " + shown(source) + " : " + std::string(reason);
}

std::string copy_cancelled_line(const fs::path& source) {
    return "ANNULÉ — " + shown(source) + " (copie abandonnée, destination intacte)";
}

std::string copy_error_line(const fs::path& source, std::string_view reason) {
    return "ERREUR COPIE — " + shown(source) + " : " + std::string(reason);
}

std::string analysis_error_line(std::string_view error) { return "ERREUR ANALYSE — " + visible_text(error); }

std::string skipped_line(const fs::path& source) {
    return "IGNORÉ — " + shown(source) + " : fichier de plus de 4 Go, non pris en charge par la destination";
}

std::string report_error_line(std::string_view reason) {
    return "ERREUR RAPPORT — impossible d’écrire le rapport : " + std::string(reason);
}

std::string folder_sync_error_line(const fs::path& folder, std::string_view reason) {
    return "ERREUR ÉCRITURE SUR LE DISQUE — " + shown(folder) + " : " + std::string(reason);
}

std::string disk_gone_line(const CopyStats& stats) {
    // Any value other than source is named as the destination.
    const std::string who = stats.disk_gone == GoneSide::source ? "La source" : "La destination";
    return "ARRÊT — " + who + " ne répond plus : " + shown(stats.gone_root) + " : " + stats.gone_reason + ". " +
           std::to_string(stats.not_reached) +
           " fichier(s) non traité(s). Rien de ce qui était déjà en place n’a été endommagé.";
}

std::string failure_trace(std::string_view where, const std::exception_ptr& failure) {
    std::string trace = "Échec dans ";
    trace += where;
    trace += '\n';
    try {
        // Rethrowing a null exception_ptr is undefined, so a null one is reported as no exception
        // instead.
        if (failure) std::rethrow_exception(failure);
        trace += "inconnu: aucune exception";
    } catch (const std::exception& caught) {
        // typeid of the caught reference gives the exception's dynamic type, such as
        // std::runtime_error, not std::exception.
        trace += type_name(typeid(caught));
        trace += ": ";
        // The message goes through visible_text, as other outside text in the log lines does.
        trace += visible_text(std::string_view(caught.what()));
    } catch (...) {
        trace += "exception inconnue";
    }
    return trace;
}
