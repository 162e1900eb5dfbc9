/*
 * Turns the words after the program's name into CliOptions, or into the first problem found, as
 * one French line, and holds the --help text. parse_arguments works in passes. A first scan looks
 * for --help before any "--". A second sorts every word into positional words (the command, then
 * folders or paths) and options, reads option values and records each option's name in `given`.
 * Then the first positional word picks the command, each recorded option is checked against it,
 * and last the positional count and the required options are checked for that command. Because
 * options are read before the command is known, a bad value is reported before an option the
 * command does not take.
 */
#include "arguments.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace tessarel_cli {
namespace {

// A lone "-" is one character long, so it is not an option and is taken as a folder.
bool is_option(const std::string& argument) { return argument.size() > 1 && argument[0] == '-'; }

// A number of days for --versions: digits only, 1 to MAX_VERSIONS_DAYS.
std::optional<int> parse_days(const std::string& text) {
    // Four digits at most keeps days * 10 well inside int and still allows 3650. Leading zeros
    // pass: "0010" gives 0, 0, 1, 10 and is accepted as 10.
    if (text.empty() || text.size() > 4) return std::nullopt;
    int days = 0;
    for (const char digit : text) {
        if (digit < '0' || digit > '9') return std::nullopt;
        days = days * 10 + (digit - '0');
    }
    // "0" or "0000" gives 0 and is refused; "9999" passes the digit loop but is above
    // MAX_VERSIONS_DAYS.
    if (days < 1 || days > MAX_VERSIONS_DAYS) return std::nullopt;
    return days;
}

// restore returns after the switch so that every path returns a value; any value outside the four
// names would also read as "restore".
const char* command_name(Command command) {
    switch (command) {
        case Command::archive:
            return "archive";
        case Command::mirror:
            return "mirror";
        case Command::versions:
            return "versions";
        case Command::restore:
            break;
    }
    return "restore";
}

}  // namespace

std::variant<CliOptions, ArgumentError> parse_arguments(std::span<const std::string> arguments) {
    CliOptions options;
    // This scan stops only at "--", so --help or -h anywhere before it wins even over a bad option
    // or a missing command. The options returned then hold their defaults apart from help. A "-h"
    // after "--" is left for the second pass, which takes it as a folder.
    for (const std::string& argument : arguments) {
        if (argument == "--") break;
        if (argument == "--help" || argument == "-h") {
            options.help = true;
            return options;
        }
    }

    // Every positional word goes here, the command's name included: folders[0] is the command, and
    // the folders or paths follow it.
    std::vector<std::string> folders;
    // The options given, by name, to refuse those the command does not take.
    std::vector<std::string> given;
    bool options_ended = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // After "--", every word is positional, even "-x" or a second "--".
        if (options_ended || !is_option(argument)) {
            folders.push_back(argument);
            continue;
        }
        if (argument == "--") {
            options_ended = true;
            continue;
        }
        // With no "=", find gives npos and substr keeps the whole word as the name. "--run="
        // splits into the name "--run" and an empty value, which the restore checks later refuse
        // as a missing --run.
        const std::size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        const bool takes_value = name == "--max-deletions" || name == "--versions" || name == "--run" || name == "--to";
        // A flag written with a value, such as "--json=1", is refused here. An unknown option
        // without "=" passes this test and is refused by the final else below.
        if (equals != std::string::npos && !takes_value) return ArgumentError{"option inconnue : " + argument};
        // A flag given twice says the same; a value given twice is a mistake.
        if (takes_value && std::find(given.begin(), given.end(), name) != given.end())
            return ArgumentError{name + " est donnée deux fois"};
        // Flags are pushed every time they appear, so a repeated flag sits twice in `given` and is
        // simply checked twice against the command.
        given.push_back(name);
        std::string value;
        if (takes_value) {
            if (equals != std::string::npos) {
                value = argument.substr(equals + 1);
            } else if (i + 1 < arguments.size()) {
                // The next word is taken as the value whatever it is, and ++i keeps it out of
                // folders: "--to --json" sets target to "--json".
                value = arguments[++i];
            } else if (name == "--max-deletions") {
                return ArgumentError{"--max-deletions attend un nombre, ou un pourcentage"};
            } else if (name == "--versions") {
                return ArgumentError{"--versions attend un nombre de jours"};
            } else if (name == "--run") {
                return ArgumentError{"--run attend le nom d’une sauvegarde de versions (AAAA-MM-JJ_HH-MM-SS)"};
            } else {
                return ArgumentError{"--to attend le dossier où restaurer"};
            }
        }
        if (name == "--no-verify") {
            options.verify = false;
        } else if (name == "--sha256") {
            options.sha256 = true;
        } else if (name == "--no-report") {
            options.report = false;
        } else if (name == "--dry-run") {
            options.dry_run = true;
        } else if (name == "--json") {
            options.json = true;
        } else if (name == "--overwrite") {
            options.overwrite = true;
        } else if (name == "--max-deletions") {
            options.max_deletions = parse_deletion_bound(value);
            // A failed parse leaves max_deletions empty, which elsewhere means a bound of 0, so it
            // is refused here rather than left to mean 0.
            if (!options.max_deletions) {
                return ArgumentError{
                    "--max-deletions attend un nombre entier (par exemple 10) ou un pourcentage de "
                    "0 à 100 (par exemple 5%), pas « " +
                    value + " »"};
            }
        } else if (name == "--versions") {
            options.versions_days = parse_days(value);
            if (!options.versions_days) {
                return ArgumentError{"--versions attend un nombre de jours de 1 à " +
                                     std::to_string(MAX_VERSIONS_DAYS) + ", pas « " + value + " »"};
            }
        } else if (name == "--run") {
            // --run and --to are stored as given. Whether they are empty is checked only for
            // restore, once the command is known.
            options.run = value;
        } else if (name == "--to") {
            options.target = value;
        } else {
            return ArgumentError{"option inconnue : " + argument};
        }
    }

    // Options with no positional word at all end here, after every option value has been read and
    // checked.
    if (folders.empty()) return ArgumentError{"commande manquante : archive, mirror, versions ou restore"};
    if (folders[0] == "archive") {
        options.command = Command::archive;
    } else if (folders[0] == "mirror") {
        options.command = Command::mirror;
    } else if (folders[0] == "versions") {
        options.command = Command::versions;
    } else if (folders[0] == "restore") {
        options.command = Command::restore;
    } else {
        return ArgumentError{"commande inconnue : « " + folders[0] + " » (archive, mirror, versions ou restore)"};
    }

    // Which command takes which option.
    const auto takes = [&options](const std::string& name) {
        // The lambda reads options.command when it is called, so it is meaningful only after the
        // command has been set above.
        const Command command = options.command;
        const bool backup = command == Command::archive || command == Command::mirror;
        if (name == "--json") return true;
        if (name == "--max-deletions") return command == Command::mirror;
        if (name == "--no-verify" || name == "--no-report" || name == "--versions") return backup;
        if (name == "--sha256" || name == "--dry-run") return backup || command == Command::restore;
        // For example, "versions D --dry-run" falls through to this line, gets false, and is
        // refused with "--dry-run ne vaut pas pour la commande versions".
        return command == Command::restore;  // --run, --to, --overwrite
    };
    // `given` keeps command-line order, so the first option the command does not take is the one
    // reported.
    for (const std::string& name : given) {
        if (takes(name)) continue;
        if (name == "--max-deletions") return ArgumentError{"--max-deletions ne vaut qu’en mode mirror"};
        return ArgumentError{name + " ne vaut pas pour la commande " + command_name(options.command)};
    }

    if (options.command == Command::versions) {
        // versions takes exactly one folder after its name, the destination that keeps the
        // versions.
        if (folders.size() < 2) return ArgumentError{"il faut le dossier de destination qui garde les versions"};
        if (folders.size() > 2) return ArgumentError{"argument en trop : « " + folders[2] + " »"};
        options.destination = folders[1];
        if (options.destination.empty()) return ArgumentError{"le dossier de destination est vide"};
        return options;
    }
    if (options.command == Command::restore) {
        if (folders.size() < 2) return ArgumentError{"il faut le dossier de destination qui garde les versions"};
        options.destination = folders[1];
        // Every positional word after the destination is a path to restore. None at all leaves
        // paths empty, meaning the whole run.
        options.paths.assign(folders.begin() + 2, folders.end());
        if (options.destination.empty()) return ArgumentError{"le dossier de destination est vide"};
        // The destination is checked first, then --run, then --to, so a line lacking several of
        // them reports only the first.
        if (options.run.empty())
            return ArgumentError{"--run est obligatoire : le nom de la sauvegarde de versions (tessarel versions)"};
        if (options.target.empty()) return ArgumentError{"--to est obligatoire : le dossier où restaurer"};
        for (const std::string& path : options.paths)
            if (path.empty()) return ArgumentError{"un chemin à restaurer est vide"};
        return options;
    }

    // archive and mirror take exactly a source and a destination after the command's name.
    if (folders.size() < 3) return ArgumentError{"il faut un dossier source et un dossier de destination"};
    if (folders.size() > 3) return ArgumentError{"argument en trop : « " + folders[3] + " »"};
    options.source = folders[1];
    options.destination = folders[2];
    if (options.source.empty()) return ArgumentError{"le dossier source est vide"};
    if (options.destination.empty()) return ArgumentError{"le dossier de destination est vide"};
    // This conflict is checked only for archive and mirror: restore never reaches here, and it
    // does not take --no-verify anyway.
    if (options.sha256 && !options.verify) return ArgumentError{"--sha256 et --no-verify s’excluent"};
    return options;
}

// The 3650 in this text is written out and is not taken from MAX_VERSIONS_DAYS.
std::string help_text() {
    return R"(Utilisation :
  tessarel archive SOURCE DESTINATION [options]
  tessarel mirror SOURCE DESTINATION [options]
  tessarel versions DESTINATION [--json]
  tessarel restore DESTINATION --run DATE [CHEMIN…] --to DOSSIER [options]
  tessarel --help

Sauvegarde le dossier SOURCE dans le dossier DESTINATION, comme la fenêtre de
KVO Tessarel, sans question : pour les sauvegardes lancées par le
planificateur du système.

  archive   copie les fichiers nouveaux et modifiés ; les fichiers disparus de
            la source restent dans la destination.
  mirror    fait de la destination la copie exacte de la source : les
            fichiers que la source n’a plus sont supprimés de la destination,
            dans la limite donnée par --max-deletions.
  versions  liste les sauvegardes de versions que garde DESTINATION, une
            ligne chacune : sa date (le nom à donner à --run), le nombre de
            fichiers et leur taille.
  restore   restaure dans DOSSIER les fichiers et dossiers CHEMIN de la
            sauvegarde de versions DATE (relatifs à son dossier ; sans
            CHEMIN, toute la sauvegarde), avec la copie sûre et la
            vérification d’archive. Rien n’est supprimé. Un fichier de
            DOSSIER qu’elle remplacerait n’est remplacé qu’avec --overwrite :
            ces fichiers sont listés, rien n’est restauré et le code est 4.

Options :
  --no-verify          ne vérifie pas chaque copie (taille et date) ;
                       la vérification est faite par défaut.
  --sha256             vérifie aussi le contenu de chaque copie (SHA-256).
  --no-report          n’écrit pas le rapport TXT dans la destination.
  --dry-run            analyse seulement : affiche le résumé et les
                       suppressions prévues ; rien n’est écrit ni supprimé,
                       d’un côté comme de l’autre. Code 0, ou 4 ou 5 quand
                       la sauvegarde s’arrêterait avant de commencer.
  --json               un objet JSON par ligne (progression, puis un résumé)
                       au lieu du texte.
  --max-deletions N    mirror : supprime au plus N fichiers de la destination.
  --max-deletions N%   mirror : au plus N % des fichiers de la destination.
                       Sans cette option la limite est 0 : un mirror qui
                       devrait supprimer ne supprime rien, ne copie rien et
                       s’arrête (code 4). Un mirror dont la source est vide ou
                       illisible s’arrête de même, quelle que soit la limite.
  --versions N         archive, mirror : conserve pendant N jours (1 à 3650)
                       les fichiers que la sauvegarde remplace ou supprime,
                       dans le dossier .tessarel_versions de la destination ;
                       les versions de plus de N jours sont supprimées au
                       début de la sauvegarde. Sans cette option, rien n’est
                       conservé.
  --run DATE           restore : la sauvegarde de versions à restaurer, telle
                       que « tessarel versions » la nomme
                       (AAAA-MM-JJ_HH-MM-SS).
  --to DOSSIER         restore : le dossier où restaurer, créé au besoin.
  --overwrite          restore : remplace les fichiers déjà présents dans
                       DOSSIER par leur version conservée.
  --help               affiche cette aide.

Sur un terminal, une ligne montre l’avancement : pourcentage, volume copié,
vitesse, temps restant et fichier en cours. Les erreurs s’écrivent sur la
sortie d’erreur, une ligne chacune. Ctrl+C arrête la sauvegarde : la copie en
cours est abandonnée et la destination reste intacte. Un seul archivage à la
fois par destination : la fenêtre et la ligne de commande se l’interdisent
l’une à l’autre.

Codes de sortie :
  0   tout est fait (ou il n’y avait rien à faire)
  1   fait, avec des avertissements (fichiers laissés de côté)
  2   fait, avec des erreurs (un fichier non copié, non vérifié ou non
      supprimé) : voir la sortie d’erreur et le rapport
  3   annulé (Ctrl+C, arrêt demandé par le système) : la destination reste
      intacte
  4   arrêt de sécurité, rien n’a été fait : limite de suppressions
      dépassée, source vide ou illisible en mirror, destination changée
      depuis l’analyse, restauration qui remplacerait des fichiers sans
      --overwrite
  5   source ou destination indisponible ou refusée (dossier introuvable,
      sauvegarde de versions ou chemin introuvable, espace insuffisant,
      disque retiré pendant la sauvegarde, destination déjà utilisée par un
      autre archivage)
  64  arguments incorrects (dont un nom de sauvegarde de versions mal formé
      ou un chemin qui sort de son dossier)
)";
}

}  // namespace tessarel_cli
