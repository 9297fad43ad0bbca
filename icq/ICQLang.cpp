/*
 * Gives error texts in five languages by language and error id. The texts are kept as UTF-8
 * tables; the first lookup in a language turns its whole table into that language's code page and
 * keeps it in a function-local static, and later lookups return copies of those strings.
 * GetErrorText chooses a lookup function from kLanguages by the language's ordinal and uses
 * English for any ordinal outside the table. A translated lookup passes any id outside
 * 1..kTextCount to the English lookup, which gives the empty text. C++ guarantees that each static
 * is initialized once, even when the first calls come from several threads at the same moment.
 */
#include "icq/ICQLang.h"

#include <array>
#include <cstddef>
#include <string_view>

#include "platform/CodePage.h"

namespace icq {

namespace {

// The id of the last text is also the count, so id N sits at index N-1 in every table. A table
// with more initializers than kTextCount would not compile.
constexpr int kTextCount = ERRMSG_DB_VERSION;

// The texts are kept here in UTF-8, as the source file is, and turned into
// their language's code page on first use.
using Utf8Texts = std::array<std::string_view, kTextCount>;
using StoredTexts = std::array<std::string, kTextCount>;

// Converted to Cp1252 on first use by EnglishText. The trailing numbers are the ids that
// GetErrorText takes.
constexpr Utf8Texts kEnglish = {
    "Length of incoming packet exceeds maximum supported by protocol",                   // 1
    "Could not initialize connection through HTTP proxy, please retry",                  // 2
    "Received malformed packet",                                                         // 3
    "Could not add user for sending/receiving files",                                    // 4
    "Received malformed login packet",                                                   // 5
    "Bad password",                                                                      // 6
    "Too often logins",                                                                  // 7
    "Cannot establish direct connection because remote client uses unknown proxy type",  // 8
    "Connection timed out",                                                              // 9
    "Could not send data",                                                               // 10
    "Could not resolve host",                                                            // 11
    "Could not connect",                                                                 // 12
    "Could not receive data",                                                            // 13
    "Could not create stream socket",                                                    // 14
    "SOCKS4 server cannot connect to remote server",                                     // 15
    "Auth methods are not supported by SOCKS5 server",                                   // 16
    "SOCKS5 server cannot authenticate",                                                 // 17
    "SOCKS5 server cannot connect to remote server",                                     // 18
    "Http proxy returned invalid status: ",                                              // 19
    "Http proxy buffer overflow",                                                        // 20
    "Could not accept incoming client",                                                  // 21
    "Could not bind server",                                                             // 22
    "Could not listen incoming connections",                                             // 23
    "Could not open database files",                                                     // 24
    "Dat version not supported",                                                         // 25
};

// Converted to Cp1251 on first use, as its entry in kLanguages says. The order must match kEnglish
// row for row, because the id alone selects the text.
constexpr Utf8Texts kRussian = {
    "Размер входящего пакета превышает максимально допустимое значение",                  // 1
    "Невозможно инициализировать подключение через HTTP прокси, пожалуйста повторите",    // 2
    "Получен неверно сформированный сетевой пакет",                                       // 3
    "Невозможно добавить пользователя для посылки/приема файлов",                         // 4
    "Получен неверно сформированный login пакет",                                         // 5
    "Неверный пароль",                                                                    // 6
    "Вход в сеть ICQ происходит слишком часто, подождите 10 минут",                       // 7
    "Невозможно установить прямое подключение, т.к. тип прокси пользователя неизвестен",  // 8
    "Время подключения истекло",                                                          // 9
    "Невозможно отослать информацию",                                                     // 10
    "Невозможно получить IP хоста",                                                       // 11
    "Невозможно подключиться",                                                            // 12
    "Невозможно получить информацию",                                                     // 13
    "Невозможно создать сокет",                                                           // 14
    "SOCKS4 прокси не может соединиться с удаленным сервером",                            // 15
    "На SOCKS5 прокси сервере не найдены подходящие методы аторизации",                   // 16
    "SOCKS5 прокси не может авторизовать пользователя",                                   // 17
    "SOCKS5 прокси не может соединиться с удаленным сервером",                            // 18
    "HTTP прокси вернула неверный статус: ",                                              // 19
    "Переполнение буффера HTTP",                                                          // 20
    "Невозможно выполнить функцию Accept",                                                // 21
    "Невозможно запустить сервер",                                                        // 22
    "Невозможно установить сокет в статус ожидания соединений",                           // 23
    "Невозможно открыть базу данных",                                                     // 24
    "Версия базы данных не поддерживается",                                               // 25
};

// Converted to Cp1250 on first use. Entry 8 is two adjacent literals that the compiler joins into
// one element, so the table still holds one text per id.
constexpr Utf8Texts kHungarian = {
    "A bejövő csomag hossza túllépi a protokoll által megengedettet",          // 1
    "Nem tudok csatlakozni HTTP proxy-n keresztül. Kérem, próbálkozzon újra",  // 2
    "Deformált csomag érkezett",                                               // 3
    "Nem tudok felhasználót hozzáadni fájlok küldéséhez/fogadásához",          // 4
    "Deformált bejelentkezési csomag érkezett",                                // 5
    "Hibás jelszó",                                                            // 6
    "Túl gyakori bejelentkezések",                                             // 7
    "Nem tudok közvetlen kapcsolatot létesíteni, mert a távoli felhasználó ismeretlen proxyt "
    "használ",                                                            // 8
    "Időtúllépési hiba, kapcsolódás közben",                              // 9
    "Nem tudok adatokat küldeni",                                         // 10
    "Nem találom a kiszolgálót",                                          // 11
    "Csatlakozási hiba",                                                  // 12
    "Nincs vett adat",                                                    // 13
    "A Socket létrehozása sikertelen",                                    // 14
    "A SOCKS4 kiszolgáló nem tud csatlakozni a távoli kiszolgálóhoz",     // 15
    "A hitelesítési eljárást nem támogatja a SOCKS5 kiszolgáló",          // 16
    "A SOCKS5 kiszolgáló nem tud hitelesíteni",                           // 17
    "A SOCKS5 kiszolgáló nem tud csatlakozni a távoli kiszolgálóhoz",     // 18
    "A Http proxy a következő érvénytelen állapotjelzést adta vissza: ",  // 19
    "A Http proxy puffere túlcsordult",                                   // 20
    "Nem tudom elfogadni a beérkező klienst",                             // 21
    "Nem tudok csatlakozni a szerverhez",                                 // 22
    "Nem észlelek beérkező csatlakozásokat",                              // 23
    "Az adatbázis fájlokat nem lehet megnyitni",                          // 24
    "Érvénytelen Dat verzió",                                             // 25
};

// Converted to Cp1252 on first use. Entry 1 is split over two literals that form a single element.
constexpr Utf8Texts kNorwegian = {
    "Størrelsen på en innkommende datapakke overskrider maksimum størrelse støttet av "
    "protokollen",                                                                           // 1
    "Kunne ikke initialisere en tilkobling via HTTP proxy, vennligst prøv igjen",            // 2
    "Mottok en ødelagt datapakke",                                                           // 3
    "Kunne ikke invitere brukeren til å sende/motta filer",                                  // 4
    "Mottok en ødelagt innloggingspakke",                                                    // 5
    "Feil passord",                                                                          // 6
    "Du har logget inn for ofte",                                                            // 7
    "Kunne ikke opprette direkte tilkobling, fordi mottakeren bruker en ukjent proxy type",  // 8
    "Det oppstod et tidsavbrudd",                                                            // 9
    "Kunne ikke sende data",                                                                 // 10
    "Kunne ikke finne serveren",                                                             // 11
    "Kunne ikke koble til serveren",                                                         // 12
    "Kunne ikke motta data",                                                                 // 13
    "Kunne ikke opprette en stream socket",                                                  // 14
    "SOCKS4 proxyen kunne ikke koble til serveren",                                          // 15
    "Autentiseringsmetodene er ikke støttet av SOCKS5 serveren",                             // 16
    "SOCKS5 proxyen kunne ikke autentisere deg",                                             // 17
    "SOCKS5 proxyen kunne ikke koble til serveren",                                          // 18
    "Http proxy returnerte ugyldig statuskode: ",                                            // 19
    "Http proxy buffer overflow",                                                            // 20
    "Kunne ikke akseptere innkomende klient",                                                // 21
    "Kan ikke binde server",                                                                 // 22
    "Kan ikke vente på innkommende tilkoblinger",                                            // 23
    "Kan ikke åpne databasefiler",                                                           // 24
    "Dat versjonen er ikke støttet",                                                         // 25
};

// Converted to Cp1252 on first use. Entry 8 is split over two literals, and the split does not
// shift the ids that follow.
constexpr Utf8Texts kGerman = {
    "Die Länge der eingehenden Packete überschreitet das maximum des Protokolls",          // 1
    "Verbindung konnte nicht über den Proxy hergestellt werden, bitte nochmal versuchen",  // 2
    "Defekte Packete empfangen",                                                           // 3
    "User konnte nicht zum senden/empfangen von Datein hinzugefügt werden",                // 4
    "Defektes Login-Packet empfangen",                                                     // 5
    "Falsches Passwort",                                                                   // 6
    "Zu oft eingeloggt",                                                                   // 7
    "Direktverbinndung konnte nicht hergestellt werden, Remote Klient verwendet einen unbekannten "
    "Proxy",                                                               // 8
    "Verbindungs Time-Out",                                                // 9
    "Daten konnten nicht gesendet werden",                                 // 10
    "Host konnte nicht aufgelöst werden",                                  // 11
    "Verbindung konnte nicht hergestellt werden",                          // 12
    "Daten konnten nicht empfangen werden",                                // 13
    "Stream Socket konnte nicht erstellt werden",                          // 14
    "SOCKS4 Server konnte sich nicht zum Remote Rerver verbinden",         // 15
    "Anmeldemethode wird nicht vom SOCKS5 Server unterstüzt",              // 16
    "Konnte nicht am SOCKS5 Server anmelden",                              // 17
    "SOCKS5 Server konnte keine Verbindung zum Remote Server herstellen",  // 18
    "Http Proxy gab einen fehlerhaften Status zurück: ",                   // 19
    "Http Proxy Puffer überlauf",                                          // 20
    "Eingehender Client konnte nicht akzeptiert werden",                   // 21
    "Konnte nicht zum Server verbinden",                                   // 22
    "Konnte keine eingehenden Verbinungen festellen",                      // 23
    "Konnte Datenbank nicht öffnen",                                       // 24
    "Datenbankversion nicht unterstüzt",                                   // 25
};

// Converts every text of one table in a single pass. The callers run this only while initializing
// their statics, so each table is converted once per program run.
StoredTexts Store(const Utf8Texts& texts, platform::CodePage page) {
  // Starts as kTextCount empty strings, and the loop overwrites each one.
  StoredTexts stored;
  for (std::size_t i = 0; i < texts.size(); ++i) stored[i] = platform::FromUtf8(texts[i], page);
  return stored;
}

// Valid ids run from 1 to kTextCount inclusive. For example, 0 and any negative value are
// rejected, and 1 maps to index 0.
bool HoldsId(int id) {
  return id >= 1 && id <= kTextCount;
}

// The static is built before the range check runs. The first call therefore converts the English
// table even when its id is invalid, and an invalid id returns the empty text.
std::string EnglishText(int id) {
  static const StoredTexts stored = Store(kEnglish, platform::CodePage::Cp1252);
  if (!HoldsId(id)) return {};
  // The result is a copy, so callers can change it without touching the stored table. For example,
  // id 6 reads stored[5], "Bad password".
  return stored[static_cast<std::size_t>(id - 1)];
}

// The other languages hand every id they do not hold to the English lookup,
// which alone decides what an unknown id gives (the empty text).
template <const Utf8Texts& kTexts, platform::CodePage kPage>
std::string TranslatedText(int id) {
  // Each instantiation of the template has its own static. The Russian table is converted only
  // when the first Russian text is requested, and the same holds for every other language.
  static const StoredTexts stored = Store(kTexts, kPage);
  if (!HoldsId(id)) return EnglishText(id);
  return stored[static_cast<std::size_t>(id - 1)];
}

// Pairs a language's ordinal with the function that looks up its texts. In this file, Value is
// read only by the static_assert below.
struct TLangEntry {
  // The ordinal the entry must have. It must equal the entry's position in kLanguages.
  std::uint32_t Value;
  // A plain function pointer, so that the table can be constexpr. Each target converts its table
  // on its own first call.
  std::string (*Lookup)(int id);
};

// Indexed by the language's ordinal value.
constexpr std::array<TLangEntry, 5> kLanguages = {{
    {LANG_EN, EnglishText},
    {LANG_RU, TranslatedText<kRussian, platform::CodePage::Cp1251>},
    {LANG_HU, TranslatedText<kHungarian, platform::CodePage::Cp1250>},
    {LANG_NO, TranslatedText<kNorwegian, platform::CodePage::Cp1252>},
    {LANG_DE, TranslatedText<kGerman, platform::CodePage::Cp1252>},
}};

// Fails the build if any row is out of place, for example if the LANG_RU and LANG_HU rows were
// swapped. This keeps GetErrorText, which indexes by ordinal, from returning the wrong language.
static_assert([] {
  for (std::size_t i = 0; i < kLanguages.size(); ++i) {
    // The value is compared with its position and not with a fixed list, so a language added at
    // the end only needs its ordinal to come next.
    if (kLanguages[i].Value != i) return false;
  }
  return true;
}());

}  // namespace

// Example: with LANG_HU, whose ordinal is 2 as the assert confirms, and id 6, the call reaches
// TranslatedText for kHungarian and returns stored[5], "Hibás jelszó", in Cp1250. With LANG_HU and
// id 0, HoldsId fails, the call goes on to EnglishText, and the result is empty.
std::string GetErrorText(TICQLangType lang, int id) {
  // The language is a plain 8-bit value: a setting or a cast from outside
  // input can hold any of 256 values, and indexing with one past LANG_DE
  // would read beyond the table. English is the language every other one
  // already falls back to.
  const std::size_t index = lang < kLanguages.size() ? lang : LANG_EN;
  // Forwards the id unchanged. Each lookup function does its own range check, so the index is the
  // only value this function guards.
  return kLanguages[index].Lookup(id);
}

}  // namespace icq
