/*
 * Holds every user-visible text in English and Czech in one constant table keyed by dotted names,
 * and serves them through Texts. operator() picks the text for a key in the current language,
 * format fills a text's {} placeholders in order, and has_text says whether a key has both
 * translations. Lookup scans the table in order, and a key not in the table comes back as itself,
 * so a missing row shows its key rather than failing. Other files build keys from the group
 * prefixes, such as "phase." plus a phase name, so those rows must follow that naming.
 */
#include "cli/texts.hpp"

#include <array>

namespace kavelo::cli {
namespace {

// One row of the table: the lookup key and its text in each language. All three are views of
// string literals with static storage, so views handed out from a row stay valid for the whole
// program.
struct Entry {
  // Compared exactly, including case. If a key appeared in two rows, only the first would ever be
  // found.
  std::string_view key;
  // May contain {} placeholders for format, filled left to right. "{} {} installed." takes two
  // values, in the order the caller passes them.
  std::string_view en;
  // Must hold the same number of {} as the English text, since format fills either language from
  // the same list of values in the same order.
  std::string_view cs;
};

// clang-format off
constexpr std::array entries = {
  // Usage errors.
  Entry{"usage.unknown_command", "Unknown command: {}. See kavelo-cli --help.",
        "Neznámý příkaz: {}. Viz kavelo-cli --help."},
  Entry{"usage.unknown_option", "Unknown option: {}. See kavelo-cli {} --help.",
        "Neznámá volba: {}. Viz kavelo-cli {} --help."},
  Entry{"usage.needs_value", "Option {} needs a value.", "Volba {} potřebuje hodnotu."},
  Entry{"usage.missing", "Missing arguments. See kavelo-cli {} --help.",
        "Chybí argumenty. Viz kavelo-cli {} --help."},
  Entry{"usage.too_many", "Too many arguments. See kavelo-cli {} --help.",
        "Příliš mnoho argumentů. Viz kavelo-cli {} --help."},
  Entry{"usage.no_command", "No command given. See kavelo-cli --help.",
        "Nebyl zadán příkaz. Viz kavelo-cli --help."},
  Entry{"usage.update_all_or_ids", "Name products to update, or use --all, not both.",
        "Uveďte produkty k aktualizaci, nebo použijte --all, ne obojí."},
  Entry{"usage.password_argument",
        "A password is never taken as an argument: type it when asked, or pipe it with --password-stdin.",
        "Heslo se nikdy nezadává jako argument: napište ho na výzvu, nebo ho předejte s --password-stdin."},

  // Errors of the program's own.
  Entry{"error.prefix", "Error: ", "Chyba: "},
  Entry{"error.unknown_product", "Unknown product: {}", "Neznámý produkt: {}"},
  Entry{"error.unknown_setting", "Unknown setting: {}", "Neznámé nastavení: {}"},
  Entry{"error.bad_setting_value", "{} takes {}.", "{} přijímá {}."},
  Entry{"error.no_email", "An e-mail address is needed: kavelo-cli sign-in EMAIL.",
        "Je potřeba e-mailová adresa: kavelo-cli sign-in EMAIL."},
  Entry{"error.no_password", "No password was given.", "Nebylo zadáno heslo."},
  Entry{"error.no_terminal",
        "There is no terminal to ask for the password: use --password-stdin.",
        "Není terminál, kde se zeptat na heslo: použijte --password-stdin."},
  Entry{"error.damaged", "Some files of {} differ from the release.",
        "Některé soubory produktu {} se liší od vydání."},

  // Warnings and notes.
  Entry{"warning.prefix", "Warning: ", "Upozornění: "},
  Entry{"warning.stale",
        "the catalog has not been renewed since {}; new versions may be missing.",
        "katalog nebyl obnoven od {}; nové verze mohou chybět."},
  Entry{"warning.stale_undated",
        "the catalog's expiry cannot be read; new versions may be missing.",
        "platnost katalogu nelze přečíst; nové verze mohou chybět."},
  Entry{"warning.offline", "the catalog could not be loaded ({}); showing installed products only.",
        "katalog se nepodařilo načíst ({}); zobrazuji jen nainstalované produkty."},
  Entry{"note.cached_catalog", "The update server is unreachable; showing the stored catalog.",
        "Server aktualizací není dostupný; zobrazuji uložený katalog."},
  Entry{"note.cancelling", "Cancelling… (press Ctrl-C again to stop at once)",
        "Ruším… (dalším Ctrl-C skončíte hned)"},
  Entry{"note.no_updates", "Everything is up to date.", "Vše je aktuální."},
  Entry{"note.held_skipped", "Held, not updated: {}", "Ponecháno, neaktualizováno: {}"},
  Entry{"note.browser", "Finish signing in in your browser. Press Ctrl-C to cancel.",
        "Dokončete přihlášení v prohlížeči. Ctrl-C přihlášení zruší."},
  Entry{"note.email_prompt", "E-mail: ", "E-mail: "},
  Entry{"note.password_prompt", "Password: ", "Heslo: "},

  // Results.
  Entry{"done.installed", "{} {} installed.", "{} {} je nainstalován."},
  Entry{"done.up_to_date", "{} is up to date ({}).", "{} je aktuální ({})."},
  Entry{"done.uninstalled", "{} uninstalled.", "{} je odinstalován."},
  Entry{"done.launched", "{} started.", "{} je spuštěn."},
  Entry{"done.quit", "{} quit.", "{} je ukončen."},
  Entry{"done.rolled_back", "{} is back at version {}.", "{} je zpět ve verzi {}."},
  Entry{"done.held", "{} is held at its version; automatic updates pass it by.",
        "{} je ponechán ve své verzi; automatické aktualizace ho vynechají."},
  Entry{"done.unheld", "{} is updated again.", "{} se opět aktualizuje."},
  Entry{"done.freed", "Freed {}.", "Uvolněno {}."},
  Entry{"done.cache_cleared", "Download cache cleared.", "Mezipaměť stahování je vymazána."},
  Entry{"done.setting", "{} = {}", "{} = {}"},
  Entry{"done.signed_in", "Signed in.", "Přihlášeno."},
  Entry{"done.signed_out", "Signed out.", "Odhlášeno."},
  Entry{"done.intact", "All files of {} are intact.", "Všechny soubory produktu {} jsou v pořádku."},
  Entry{"done.repair_hint", "To repair it: kavelo-cli repair {}",
        "Oprava: kavelo-cli repair {}"},

  // Labels.
  Entry{"label.id", "ID", "ID"},
  Entry{"label.name", "Name", "Název"},
  Entry{"label.installed", "Installed", "Nainstalováno"},
  Entry{"label.available", "Available", "Dostupné"},
  Entry{"label.notes", "Notes", "Poznámky"},
  Entry{"label.tagline", "About", "O produktu"},
  Entry{"label.channel", "Channel", "Kanál"},
  Entry{"label.published", "Published", "Vydáno"},
  Entry{"label.size", "Size", "Velikost"},
  Entry{"label.folder", "Folder", "Složka"},
  Entry{"label.kept", "Kept version", "Uchovaná verze"},
  Entry{"label.version", "Version", "Verze"},
  Entry{"label.total", "Total", "Celkem"},
  Entry{"label.cache", "Download cache", "Mezipaměť stahování"},
  Entry{"label.missing", "Missing", "Chybí"},
  Entry{"label.changed", "Changed", "Změněno"},
  Entry{"label.extra", "Unexpected", "Navíc"},
  Entry{"flag.held", "held", "ponecháno"},
  Entry{"flag.update", "update available", "dostupná aktualizace"},
  Entry{"flag.damaged", "damaged", "poškozeno"},
  Entry{"flag.kept", "kept {}", "uchována {}"},
  Entry{"flag.installed", "installed", "nainstalováno"},
  Entry{"flag.is_kept", "kept", "uchována"},
  Entry{"word.yes", "yes", "ano"},
  Entry{"word.no", "no", "ne"},
  Entry{"word.none", "none", "žádné"},
  Entry{"word.boolean", "true or false", "true nebo false"},
  Entry{"word.number", "a whole number", "celé číslo"},
  Entry{"note.no_kept", "No kept versions.", "Žádné uchované verze."},
  Entry{"note.no_products", "No products.", "Žádné produkty."},

  // Progress.
  Entry{"phase.resolving", "Resolving", "Zjišťuji"},
  Entry{"phase.downloading", "Downloading", "Stahuji"},
  Entry{"phase.verifying", "Verifying", "Ověřuji"},
  Entry{"phase.installing", "Installing", "Instaluji"},
  Entry{"phase.done", "Done", "Hotovo"},
  Entry{"phase.cancelled", "Cancelled", "Zrušeno"},
  Entry{"phase.error", "Failed", "Selhalo"},
  Entry{"progress.left", "{} left", "zbývá {}"},

  // Help.
  Entry{"help.program",
R"(Usage: kavelo-cli [--json] COMMAND [ARGUMENTS]

Installs, updates, returns to earlier versions of and removes KAVELO products.
It works on the same data as the KAVELO window and may run beside it.

Products:
  list                      products with installed and available versions
  info ID                   one product in detail
  install ID [--version V]  install a product, or one named version of it
  update ID... | --all      update products (--all: every pending update
                            except held products)
  repair ID                 install the product's current release again
  uninstall ID [--delete-data]
                            remove a product (its data only with --delete-data)
  launch ID | quit ID       start a product, or ask it to quit
  verify ID                 check the installed files against the release

Versions:
  versions ID               releases for this computer, newest first
  rollback ID               go back to the kept previous version (and again
                            to undo it)
  hold ID | unhold ID       keep a product at its version, or release it
  kept                      space used by kept previous versions
  free-kept                 remove every kept previous version

Launcher:
  cache [clear]             size of the download cache, or clear it
  diagnostics               a troubleshooting report
  settings [KEY]            show all settings or one
  settings set KEY VALUE    change one setting, keeping the others
  sign-in [EMAIL] [--password-stdin] | sign-in --google
  sign-out

Options:
  --json                    print JSON for scripts: one value, or for long work
                            the events as JSON lines and then the result
  -h, --help                help for the program or a command
  --version                 the program's version

Exit status:
  0    success
  1    failure
  2    usage error
  3    busy: the product is being installed by this or another process
  4    offline: the account server or the catalog cannot be reached
  130  cancelled (Ctrl-C)

Ctrl-C during an install cancels it; the download resumes next time.
See kavelo-cli(1) for more.
)",
R"(Použití: kavelo-cli [--json] PŘÍKAZ [ARGUMENTY]

Instaluje, aktualizuje, vrací k dřívějším verzím a odebírá produkty KAVELO.
Pracuje se stejnými daty jako okno KAVELO a může běžet vedle něj.

Produkty:
  list                      produkty s nainstalovanou a dostupnou verzí
  info ID                   podrobnosti o jednom produktu
  install ID [--version V]  nainstaluje produkt, nebo jeho zadanou verzi
  update ID... | --all      aktualizuje produkty (--all: všechny čekající
                            aktualizace kromě ponechaných produktů)
  repair ID                 znovu nainstaluje aktuální vydání produktu
  uninstall ID [--delete-data]
                            odebere produkt (data jen s --delete-data)
  launch ID | quit ID       spustí produkt, nebo ho požádá o ukončení
  verify ID                 porovná nainstalované soubory s vydáním

Verze:
  versions ID               vydání pro tento počítač, od nejnovějšího
  rollback ID               vrátí uchovanou předchozí verzi (opakováním
                            se vrátí zpět)
  hold ID | unhold ID       ponechá produkt v jeho verzi, nebo to zruší
  kept                      místo zabrané uchovanými verzemi
  free-kept                 odstraní všechny uchované předchozí verze

Spouštěč:
  cache [clear]             velikost mezipaměti stahování, nebo její vymazání
  diagnostics               zpráva pro řešení potíží
  settings [KLÍČ]           zobrazí všechna nastavení, nebo jedno
  settings set KLÍČ HODNOTA změní jedno nastavení, ostatní ponechá
  sign-in [EMAIL] [--password-stdin] | sign-in --google
  sign-out

Volby:
  --json                    výstup v JSON pro skripty: jedna hodnota, u dlouhé
                            práce události po řádcích a pak výsledek
  -h, --help                nápověda k programu nebo příkazu
  --version                 verze programu

Návratový kód:
  0    úspěch
  1    chyba
  2    chybné použití
  3    zaneprázdněno: produkt právě instaluje tento nebo jiný proces
  4    offline: server účtů ani katalog nejsou dostupné
  130  zrušeno (Ctrl-C)

Ctrl-C během instalace ji zruší; stahování příště naváže.
Více v kavelo-cli(1).
)"},
  Entry{"help.list", "Usage: kavelo-cli list\n\nLists the catalog's products with the installed and the available version,\nand marks held products, kept previous versions, damaged installs and\npending updates. With --json: one object {\"products\": [...], \"online\", \"stale\"}.\n",
        "Použití: kavelo-cli list\n\nVypíše produkty katalogu s nainstalovanou a dostupnou verzí a označí\nponechané produkty, uchované předchozí verze, poškozené instalace\na čekající aktualizace. S --json: jeden objekt {\"products\": [...], \"online\", \"stale\"}.\n"},
  Entry{"help.info", "Usage: kavelo-cli info ID\n\nShows one product: its catalog entry and what is installed.\n",
        "Použití: kavelo-cli info ID\n\nZobrazí jeden produkt: údaje z katalogu a co je nainstalováno.\n"},
  Entry{"help.install", "Usage: kavelo-cli install ID [--version V]\n\nDownloads, checks and installs the product's release for this computer, or\nwith --version exactly that signed release. A progress bar shows the\ndownload and the placement. Ctrl-C cancels; the download resumes next time.\n",
        "Použití: kavelo-cli install ID [--version V]\n\nStáhne, ověří a nainstaluje vydání produktu pro tento počítač, s --version\npřesně zadané podepsané vydání. Průběh ukazuje stahování i umístění.\nCtrl-C instalaci zruší; stahování příště naváže.\n"},
  Entry{"help.update", "Usage: kavelo-cli update ID...\n       kavelo-cli update --all\n\nUpdates the named products (held ones too), or with --all every installed\nproduct with a newer release, except held products. The replaced version is\nkept for rollback.\n",
        "Použití: kavelo-cli update ID...\n       kavelo-cli update --all\n\nAktualizuje zadané produkty (i ponechané), s --all všechny nainstalované\nprodukty s novějším vydáním kromě ponechaných. Nahrazená verze se uchová\npro návrat.\n"},
  Entry{"help.repair", "Usage: kavelo-cli repair ID\n\nInstalls the product's current release again over damaged files.\n",
        "Použití: kavelo-cli repair ID\n\nZnovu nainstaluje aktuální vydání produktu přes poškozené soubory.\n"},
  Entry{"help.uninstall", "Usage: kavelo-cli uninstall ID [--delete-data]\n\nRemoves the product's applications. Its data stays unless --delete-data is given.\n",
        "Použití: kavelo-cli uninstall ID [--delete-data]\n\nOdebere aplikace produktu. Jeho data zůstanou, pokud nezadáte --delete-data.\n"},
  Entry{"help.launch", "Usage: kavelo-cli launch ID\n\nStarts the installed product.\n",
        "Použití: kavelo-cli launch ID\n\nSpustí nainstalovaný produkt.\n"},
  Entry{"help.quit", "Usage: kavelo-cli quit ID\n\nAsks the product's applications to quit and waits until they have.\n",
        "Použití: kavelo-cli quit ID\n\nPožádá aplikace produktu o ukončení a počká, až skončí.\n"},
  Entry{"help.versions", "Usage: kavelo-cli versions ID\n\nLists the signed releases of the product that fit this computer, newest\nfirst. Install one with: kavelo-cli install ID --version V\n",
        "Použití: kavelo-cli versions ID\n\nVypíše podepsaná vydání produktu pro tento počítač, od nejnovějšího.\nInstalace jednoho z nich: kavelo-cli install ID --version V\n"},
  Entry{"help.rollback", "Usage: kavelo-cli rollback ID\n\nGoes back to the kept previous version without a download; the version left\nbecomes the kept one, so running it again undoes it.\n",
        "Použití: kavelo-cli rollback ID\n\nVrátí uchovanou předchozí verzi bez stahování; opuštěná verze se uchová,\ntakže opakování návrat vrátí.\n"},
  Entry{"help.hold", "Usage: kavelo-cli hold ID\n\nKeeps the product at its version: automatic updates and update --all pass it by.\n",
        "Použití: kavelo-cli hold ID\n\nPonechá produkt v jeho verzi: automatické aktualizace a update --all ho vynechají.\n"},
  Entry{"help.unhold", "Usage: kavelo-cli unhold ID\n\nLets updates reach the product again.\n",
        "Použití: kavelo-cli unhold ID\n\nProdukt se opět bude aktualizovat.\n"},
  Entry{"help.kept", "Usage: kavelo-cli kept\n\nShows the space each kept previous version takes.\n",
        "Použití: kavelo-cli kept\n\nUkáže místo, které zabírá každá uchovaná předchozí verze.\n"},
  Entry{"help.free-kept", "Usage: kavelo-cli free-kept\n\nRemoves every kept previous version; installed applications are not touched.\n",
        "Použití: kavelo-cli free-kept\n\nOdstraní všechny uchované předchozí verze; nainstalovaných aplikací se nedotkne.\n"},
  Entry{"help.verify", "Usage: kavelo-cli verify ID\n\nHashes the installed files against the release's signed file list and lists\nmissing, changed and unexpected files. Exits with 1 when any differ.\n",
        "Použití: kavelo-cli verify ID\n\nPorovná otisky nainstalovaných souborů s podepsaným seznamem vydání a vypíše\nchybějící, změněné a přebývající soubory. Při rozdílu skončí kódem 1.\n"},
  Entry{"help.cache", "Usage: kavelo-cli cache\n       kavelo-cli cache clear\n\nShows the size of the download cache, or clears it.\n",
        "Použití: kavelo-cli cache\n       kavelo-cli cache clear\n\nUkáže velikost mezipaměti stahování, nebo ji vymaže.\n"},
  Entry{"help.diagnostics", "Usage: kavelo-cli diagnostics\n\nPrints a troubleshooting report: versions, server reachability, folders,\nfree space.\n",
        "Použití: kavelo-cli diagnostics\n\nVypíše zprávu pro řešení potíží: verze, dostupnost serveru, složky, volné místo.\n"},
  Entry{"help.settings", "Usage: kavelo-cli settings [KEY]\n       kavelo-cli settings set KEY VALUE\n\nShows all settings or one; set changes one and keeps the others. VALUE is\ntrue or false, a number, or text, as the setting takes.\n",
        "Použití: kavelo-cli settings [KLÍČ]\n       kavelo-cli settings set KLÍČ HODNOTA\n\nZobrazí všechna nastavení nebo jedno; set změní jedno a ostatní ponechá.\nHODNOTA je true nebo false, číslo, nebo text, podle nastavení.\n"},
  Entry{"help.sign-in", "Usage: kavelo-cli sign-in [EMAIL] [--password-stdin]\n       kavelo-cli sign-in --google\n\nSigns in to the KAVELO account. The password is asked for on the terminal\nwithout echo, or read from standard input with --password-stdin; it is\nnever an argument. --google opens the browser and waits; Ctrl-C cancels.\n",
        "Použití: kavelo-cli sign-in [EMAIL] [--password-stdin]\n       kavelo-cli sign-in --google\n\nPřihlásí k účtu KAVELO. Heslo se zadává v terminálu bez zobrazení, nebo se\nčte ze standardního vstupu s --password-stdin; nikdy není argumentem.\n--google otevře prohlížeč a čeká; Ctrl-C přihlášení zruší.\n"},
  Entry{"help.sign-out", "Usage: kavelo-cli sign-out\n\nSigns out and forgets the stored token.\n",
        "Použití: kavelo-cli sign-out\n\nOdhlásí a zapomene uložený token.\n"},
};
// clang-format on

const Entry* find(std::string_view key) {
  // Scans linearly in table order and stops at the first match. Texts are looked up each time they
  // are shown, including on every progress redraw.
  for (const Entry& entry : entries) {
    if (entry.key == key) return &entry;
  }
  // Null means the key has no row; callers decide the fallback.
  return nullptr;
}

}  // namespace

// Returns a view, not a copy. For a key in the table it points into static storage and needs no
// copy.
std::string_view Texts::operator()(std::string_view key) const {
  const Entry* entry = find(key);
  // An unknown key is returned as is, and the view then points into the caller's key, so it stays
  // valid only as long as that string does. phase_label passes a temporary "phase." string and
  // copies the result within the same expression, before the temporary is destroyed.
  if (entry == nullptr) return key;
  // Only Czech selects the cs column; every other language gets English.
  return language_ == Language::cs ? entry->cs : entry->en;
}

// Serves brace-enclosed lists of literals by copying them into strings and forwarding to the
// vector overload, which does the work.
std::string Texts::format(std::string_view key,
                          std::initializer_list<std::string_view> values) const {
  return format(key, std::vector<std::string>(values.begin(), values.end()));
}

// Walks the pattern once, copying characters and replacing each {} with the next value. For
// example, "{} = {}" with "channel" and "beta" gives "channel = beta".
std::string Texts::format(std::string_view key, const std::vector<std::string>& values) const {
  // The pattern comes from operator(), so an unknown key is treated as its own pattern and any {}
  // in it are filled too.
  const std::string_view pattern = (*this)(key);
  std::string out;
  // Each value is used at most once, in order; values left over after the last {} are ignored.
  auto value = values.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // compare clamps the length at the pattern's end, so a lone "{" as the last character compares
    // short and is copied as text. Once the values run out, the remaining {} are copied literally:
    // "{} {} installed." with the single value "x" gives "x {} installed.".
    if (pattern.compare(i, 2, "{}") == 0 && value != values.end()) {
      // Values are inserted verbatim. A {} inside a value is not filled, because scanning
      // continues in the pattern, not in the output.
      out += *value++;
      // Steps over the closing brace, so together with the loop's increment the scan moves past
      // both characters.
      ++i;
    } else {
      // Any other character, including a single { or }, is copied unchanged. There is no escape
      // for writing a literal {} that should not be filled.
      out += pattern[i];
    }
  }
  return out;
}

// True only for a key that has a row whose English and Czech texts are both non-empty. Unlike
// operator(), it does not fall back to the key, so it tells a real text apart from a key echoed
// back.
bool has_text(std::string_view key) {
  const Entry* entry = find(key);
  return entry != nullptr && !entry->en.empty() && !entry->cs.empty();
}

}  // namespace kavelo::cli
