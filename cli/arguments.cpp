#include "arguments.hpp"

#include <vector>

namespace tessarel_cli {
namespace {

bool is_option(const std::string& argument) { return argument.size() > 1 && argument[0] == '-'; }

}  // namespace

std::variant<CliOptions, ArgumentError> parse_arguments(std::span<const std::string> arguments) {
    CliOptions options;
    for (const std::string& argument : arguments) {
        if (argument == "--") break;
        if (argument == "--help" || argument == "-h") {
            options.help = true;
            return options;
        }
    }

    std::vector<std::string> folders;
    bool options_ended = false;
    bool bound_given = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (options_ended || !is_option(argument)) {
            folders.push_back(argument);
            continue;
        }
        if (argument == "--") {
            options_ended = true;
        } else if (argument == "--no-verify") {
            options.verify = false;
        } else if (argument == "--sha256") {
            options.sha256 = true;
        } else if (argument == "--no-report") {
            options.report = false;
        } else if (argument == "--dry-run") {
            options.dry_run = true;
        } else if (argument == "--json") {
            options.json = true;
        } else if (argument == "--max-deletions" || argument.starts_with("--max-deletions=")) {
            std::string value;
            if (argument == "--max-deletions") {
                if (i + 1 >= arguments.size())
                    return ArgumentError{"--max-deletions attend un nombre, ou un pourcentage"};
                value = arguments[++i];
            } else {
                value = argument.substr(std::string_view("--max-deletions=").size());
            }
            if (bound_given) return ArgumentError{"--max-deletions est donnée deux fois"};
            bound_given = true;
            options.max_deletions = parse_deletion_bound(value);
            if (!options.max_deletions) {
                return ArgumentError{
                    "--max-deletions attend un nombre entier (par exemple 10) ou un pourcentage de "
                    "0 à 100 (par exemple 5%), pas « " +
                    value + " »"};
            }
        } else {
            return ArgumentError{"option inconnue : " + argument};
        }
    }

    if (folders.empty()) return ArgumentError{"commande manquante : archive ou mirror"};
    if (folders[0] == "archive") {
        options.command = Command::archive;
    } else if (folders[0] == "mirror") {
        options.command = Command::mirror;
    } else {
        return ArgumentError{"commande inconnue : « " + folders[0] + " » (archive ou mirror)"};
    }
    if (folders.size() < 3) return ArgumentError{"il faut un dossier source et un dossier de destination"};
    if (folders.size() > 3) return ArgumentError{"argument en trop : « " + folders[3] + " »"};
    options.source = folders[1];
    options.destination = folders[2];
    if (options.source.empty()) return ArgumentError{"le dossier source est vide"};
    if (options.destination.empty()) return ArgumentError{"le dossier de destination est vide"};
    if (options.max_deletions && options.command != Command::mirror) {
        return ArgumentError{"--max-deletions ne vaut qu’en mode mirror"};
    }
    if (options.sha256 && !options.verify) return ArgumentError{"--sha256 et --no-verify s’excluent"};
    return options;
}

std::string help_text() {
    return R"(Utilisation :
  tessarel archive SOURCE DESTINATION [options]
  tessarel mirror SOURCE DESTINATION [options]
  tessarel --help

Sauvegarde le dossier SOURCE dans le dossier DESTINATION, comme la fenêtre de
KVO Tessarel, sans question : pour les sauvegardes lancées par le
planificateur du système.

  archive   copie les fichiers nouveaux et modifiés ; les fichiers disparus de
            la source restent dans la destination.
  mirror    fait de la destination la copie exacte de la source : les
            fichiers que la source n’a plus sont supprimés de la destination,
            dans la limite donnée par --max-deletions.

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
      depuis l’analyse
  5   source ou destination indisponible ou refusée (dossier introuvable,
      espace insuffisant, disque retiré pendant la sauvegarde, destination
      déjà utilisée par un autre archivage)
  64  arguments incorrects
)";
}

}  // namespace tessarel_cli
