// The archiving run's log lines, as the window's log, the command line and
// the report show them. {path} and {source} in display form; UTF-8. Pure
// functions; any thread.
#pragma once

#include "copy_stats.hpp"

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

// The reason of a file-system failure: the system's message text, or the
// failure's full description when the message is empty.
std::string failure_reason(const std::system_error& failure);

std::string deletion_line(const std::filesystem::path& path);
// A deletion whose file was kept among the run's versions:
// "SUPPRESSION DESTINATION — {path} (conservé dans {kept})".
std::string kept_deletion_line(const std::filesystem::path& path, const std::filesystem::path& kept);
// A file that could not be moved into the run's versions, left in place
// (neither deleted nor replaced): "ERREUR CONSERVATION — {path} : {reason} (fichier laissé en place)".
std::string keep_error_line(const std::filesystem::path& path, std::string_view reason);
// What a copy's line says of the old file it kept: " (ancienne version conservée dans {kept})".
std::string kept_update_suffix(const std::filesystem::path& kept);
// A run's folder of versions removed once kept for more than {days} days:
// "VERSIONS EXPIRÉES SUPPRIMÉES — {folder} (conservées plus de {days} jours)".
std::string expired_versions_line(const std::filesystem::path& folder, int days);
std::string deletion_error_line(const std::filesystem::path& path, std::string_view reason);
// "COPIE — {source}", with "  ✓ vérifié" when verified.
std::string copy_line(const std::filesystem::path& source, bool verified);
std::string verification_error_line(const std::filesystem::path& source, std::string_view reason);
std::string copy_cancelled_line(const std::filesystem::path& source);
std::string copy_error_line(const std::filesystem::path& source, std::string_view reason);
std::string skipped_line(const std::filesystem::path& source);
std::string report_error_line(std::string_view reason);
// "ERREUR ANALYSE — {error}": a file or folder the analysis could not read.
std::string analysis_error_line(std::string_view error);
// A folder that could not be forced to disk: its renames and deletions may
// not survive a power cut.
std::string folder_sync_error_line(const std::filesystem::path& folder, std::string_view reason);
// The log line that stops a run whose source or destination no longer answers.
std::string disk_gone_line(const CopyStats& stats);

// The formatted trace of a failure for the "fatal" event: one line naming
// where it happened, then a last line "{type}: {message}".
std::string failure_trace(std::string_view where, const std::exception_ptr& failure);
