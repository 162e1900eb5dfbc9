// The texts of the option that keeps versions: the option's own sentence,
// and what the deletion preview, the run's confirmation and the space offer
// say of the files kept. Pure functions; any thread.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// "Conserver les versions remplacées ou supprimées pendant {N} jours": the
// whole line of the option, as a screen reader reads it.
QString versions_option_text(int days);
// "jours", or "jour" for one day: the word after the number field.
QString versions_days_word(int days);

// What a run keeping versions does with the destination's old files, for
// its deletions and for its updates; empty when it has neither.
QString versions_kept_sentence(int days, bool deletions, bool updates);

// The question asked when the destination lacks room and holds kept
// versions: removing the oldest runs' versions until the run fits.
// `runs` and `bytes`: what the destination's folder of versions holds.
QString versions_space_question(std::int64_t needed_bytes, std::uint64_t free_space, std::int64_t runs,
                                std::int64_t bytes);
