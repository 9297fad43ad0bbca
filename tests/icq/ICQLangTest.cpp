/*
 * Checks GetErrorText, which returns an error message for a language and a message identifier as
 * bytes in that language's single-byte code page. Each UTF-8 text of the table below is converted
 * to its page with the Iconv test helper and compared with the function's result, and a few
 * hand-written byte strings check the same without iconv. The other tests fix two rules:
 * identifiers outside the table give an empty string in every language, and a language value
 * outside the enumeration falls back to the English texts.
 */
#include "icq/ICQLang.h"

#include <gtest/gtest.h>

#include "support/IconvOracle.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace icq;

// Pairs each language with the iconv name of the page its texts must be stored in; Norwegian and
// German share the English page CP1252.
struct Language {
  TICQLangType lang;
  const char* iconvPage;
};

// Message::texts is indexed in this same order, so a language must be added or moved in both
// places together.
constexpr std::array<Language, 5> kLanguages = {{
    {LANG_EN, "CP1252"},
    {LANG_RU, "CP1251"},
    {LANG_HU, "CP1250"},
    {LANG_NO, "CP1252"},
    {LANG_DE, "CP1252"},
}};

// The published message table, UTF-8, languages in the order of kLanguages.
struct Message {
  // One of the ERRMSG identifiers; the first test requires row i to hold identifier i + 1.
  int id;
  std::array<std::string_view, 5> texts;
};

// Texts are written in UTF-8 so they stay readable; the test converts them, and a character
// missing from a language's page stops the test at the has_value assertion.
const Message kMessages[] = {
    {ERRMSG_PACKET_TOO_LONG,
     {"Length of incoming packet exceeds maximum supported by protocol",
      "Размер входящего пакета превышает максимально допустимое значение",
      "A bejövő csomag hossza túllépi a protokoll által megengedettet",
      "Størrelsen på en innkommende datapakke overskrider maksimum størrelse støttet av "
      "protokollen",
      "Die Länge der eingehenden Packete überschreitet das maximum des Protokolls"}},
    {ERRMSG_HTTP_INIT,
     {"Could not initialize connection through HTTP proxy, please retry",
      "Невозможно инициализировать подключение через HTTP прокси, пожалуйста повторите",
      "Nem tudok csatlakozni HTTP proxy-n keresztül. Kérem, próbálkozzon újra",
      "Kunne ikke initialisere en tilkobling via HTTP proxy, vennligst prøv igjen",
      "Verbindung konnte nicht über den Proxy hergestellt werden, bitte nochmal versuchen"}},
    {ERRMSG_MALFORMED_PACKET,
     {"Received malformed packet", "Получен неверно сформированный сетевой пакет",
      "Deformált csomag érkezett", "Mottok en ødelagt datapakke", "Defekte Packete empfangen"}},
    {ERRMSG_FT_ADD_USER,
     {"Could not add user for sending/receiving files",
      "Невозможно добавить пользователя для посылки/приема файлов",
      "Nem tudok felhasználót hozzáadni fájlok küldéséhez/fogadásához",
      "Kunne ikke invitere brukeren til å sende/motta filer",
      "User konnte nicht zum senden/empfangen von Datein hinzugefügt werden"}},
    {ERRMSG_MALFORMED_LOGIN,
     {"Received malformed login packet", "Получен неверно сформированный login пакет",
      "Deformált bejelentkezési csomag érkezett", "Mottok en ødelagt innloggingspakke",
      "Defektes Login-Packet empfangen"}},
    {ERRMSG_BAD_PASSWORD,
     {"Bad password", "Неверный пароль", "Hibás jelszó", "Feil passord", "Falsches Passwort"}},
    {ERRMSG_LOGIN_TOO_OFTEN,
     {"Too often logins", "Вход в сеть ICQ происходит слишком часто, подождите 10 минут",
      "Túl gyakori bejelentkezések", "Du har logget inn for ofte", "Zu oft eingeloggt"}},
    {ERRMSG_DC_PROXY_TYPE,
     {"Cannot establish direct connection because remote client uses unknown proxy type",
      "Невозможно установить прямое подключение, т.к. тип прокси пользователя неизвестен",
      "Nem tudok közvetlen kapcsolatot létesíteni, mert a távoli felhasználó ismeretlen proxyt "
      "használ",
      "Kunne ikke opprette direkte tilkobling, fordi mottakeren bruker en ukjent proxy type",
      "Direktverbinndung konnte nicht hergestellt werden, Remote Klient verwendet einen "
      "unbekannten Proxy"}},
    {ERRMSG_CONN_TIMEOUT,
     {"Connection timed out", "Время подключения истекло", "Időtúllépési hiba, kapcsolódás közben",
      "Det oppstod et tidsavbrudd", "Verbindungs Time-Out"}},
    {ERRMSG_SEND,
     {"Could not send data", "Невозможно отослать информацию", "Nem tudok adatokat küldeni",
      "Kunne ikke sende data", "Daten konnten nicht gesendet werden"}},
    {ERRMSG_RESOLVE,
     {"Could not resolve host", "Невозможно получить IP хоста", "Nem találom a kiszolgálót",
      "Kunne ikke finne serveren", "Host konnte nicht aufgelöst werden"}},
    {ERRMSG_CONNECT,
     {"Could not connect", "Невозможно подключиться", "Csatlakozási hiba",
      "Kunne ikke koble til serveren", "Verbindung konnte nicht hergestellt werden"}},
    {ERRMSG_RECEIVE,
     {"Could not receive data", "Невозможно получить информацию", "Nincs vett adat",
      "Kunne ikke motta data", "Daten konnten nicht empfangen werden"}},
    {ERRMSG_CREATE_SOCKET,
     {"Could not create stream socket", "Невозможно создать сокет",
      "A Socket létrehozása sikertelen", "Kunne ikke opprette en stream socket",
      "Stream Socket konnte nicht erstellt werden"}},
    {ERRMSG_SOCKS4_CONNECT,
     {"SOCKS4 server cannot connect to remote server",
      "SOCKS4 прокси не может соединиться с удаленным сервером",
      "A SOCKS4 kiszolgáló nem tud csatlakozni a távoli kiszolgálóhoz",
      "SOCKS4 proxyen kunne ikke koble til serveren",
      "SOCKS4 Server konnte sich nicht zum Remote Rerver verbinden"}},
    {ERRMSG_SOCKS5_AUTH_METHODS,
     {"Auth methods are not supported by SOCKS5 server",
      "На SOCKS5 прокси сервере не найдены подходящие методы аторизации",
      "A hitelesítési eljárást nem támogatja a SOCKS5 kiszolgáló",
      "Autentiseringsmetodene er ikke støttet av SOCKS5 serveren",
      "Anmeldemethode wird nicht vom SOCKS5 Server unterstüzt"}},
    {ERRMSG_SOCKS5_AUTH,
     {"SOCKS5 server cannot authenticate", "SOCKS5 прокси не может авторизовать пользователя",
      "A SOCKS5 kiszolgáló nem tud hitelesíteni", "SOCKS5 proxyen kunne ikke autentisere deg",
      "Konnte nicht am SOCKS5 Server anmelden"}},
    {ERRMSG_SOCKS5_CONNECT,
     {"SOCKS5 server cannot connect to remote server",
      "SOCKS5 прокси не может соединиться с удаленным сервером",
      "A SOCKS5 kiszolgáló nem tud csatlakozni a távoli kiszolgálóhoz",
      "SOCKS5 proxyen kunne ikke koble til serveren",
      "SOCKS5 Server konnte keine Verbindung zum Remote Server herstellen"}},
    {ERRMSG_HTTP_STATUS,
     {"Http proxy returned invalid status: ", "HTTP прокси вернула неверный статус: ",
      "A Http proxy a következő érvénytelen állapotjelzést adta vissza: ",
      "Http proxy returnerte ugyldig statuskode: ",
      "Http Proxy gab einen fehlerhaften Status zurück: "}},
    {ERRMSG_HTTP_BUFFER,
     {"Http proxy buffer overflow", "Переполнение буффера HTTP", "A Http proxy puffere túlcsordult",
      "Http proxy buffer overflow", "Http Proxy Puffer überlauf"}},
    {ERRMSG_ACCEPT,
     {"Could not accept incoming client", "Невозможно выполнить функцию Accept",
      "Nem tudom elfogadni a beérkező klienst", "Kunne ikke akseptere innkomende klient",
      "Eingehender Client konnte nicht akzeptiert werden"}},
    {ERRMSG_BIND,
     {"Could not bind server", "Невозможно запустить сервер", "Nem tudok csatlakozni a szerverhez",
      "Kan ikke binde server", "Konnte nicht zum Server verbinden"}},
    {ERRMSG_LISTEN,
     {"Could not listen incoming connections",
      "Невозможно установить сокет в статус ожидания соединений",
      "Nem észlelek beérkező csatlakozásokat", "Kan ikke vente på innkommende tilkoblinger",
      "Konnte keine eingehenden Verbinungen festellen"}},
    {ERRMSG_DB_OPEN,
     {"Could not open database files", "Невозможно открыть базу данных",
      "Az adatbázis fájlokat nem lehet megnyitni", "Kan ikke åpne databasefiler",
      "Konnte Datenbank nicht öffnen"}},
    {ERRMSG_DB_VERSION,
     {"Dat version not supported", "Версия базы данных не поддерживается", "Érvénytelen Dat verzió",
      "Dat versjonen er ikke støttet", "Datenbankversion nicht unterstüzt"}},
};

TEST(ICQLangTest, EveryTextIsStoredInItsCodePage) {
  // Pins the table at 25 rows; with the identifier check below, the identifiers run exactly from 1
  // to 25, which matches 26 being treated as outside the table in a later test.
  ASSERT_EQ(std::size(kMessages), 25u);
  for (std::size_t row = 0; row < std::size(kMessages); ++row) {
    const Message& message = kMessages[row];
    SCOPED_TRACE(message.id);
    // Row 0, ERRMSG_PACKET_TOO_LONG, must be 1 and the last row, ERRMSG_DB_VERSION, must be 25; a
    // gap or reordering in the identifiers fails here.
    EXPECT_EQ(message.id, static_cast<int>(row) + 1);  // the identifiers' numbering
    for (std::size_t l = 0; l < kLanguages.size(); ++l) {
      SCOPED_TRACE(kLanguages[l].iconvPage);
      const std::string_view utf8 = message.texts[l];
      // Iconv takes the target page first and the source second. An empty result is read as the
      // page lacking a character, and ASSERT_TRUE then ends the whole test.
      const auto expected = Iconv(kLanguages[l].iconvPage, "UTF-8", utf8);
      ASSERT_TRUE(expected.has_value()) << "the page lacks a character of: " << utf8;
      const std::string actual = GetErrorText(kLanguages[l].lang, message.id);
      EXPECT_EQ(actual, *expected);
      // A '?' would mean a character was lost in our own conversion.
      EXPECT_EQ(std::count(actual.begin(), actual.end(), '?'),
                std::count(utf8.begin(), utf8.end(), '?'));
    }
  }
}

// The same kind of check with bytes written out by hand, so a result is verified without relying
// on the iconv helper. English and Norwegian share the untranslated 'Http proxy buffer overflow'.
TEST(ICQLangTest, HandWrittenBytes) {
  struct Row {
    TICQLangType lang;
    int id;
    std::string_view bytes;
  };
  const Row rows[] = {
      {LANG_RU, ERRMSG_BAD_PASSWORD,
       "\xCD\xE5\xE2\xE5\xF0\xED\xFB\xE9\x20\xEF\xE0\xF0\xEE\xEB\xFC"},
      {LANG_RU, ERRMSG_LOGIN_TOO_OFTEN,
       "\xC2\xF5\xEE\xE4 \xE2 \xF1\xE5\xF2\xFC ICQ \xEF\xF0\xEE\xE8\xF1\xF5\xEE\xE4\xE8\xF2 "
       "\xF1\xEB\xE8\xF8\xEA\xEE\xEC \xF7\xE0\xF1\xF2\xEE, "
       "\xEF\xEE\xE4\xEE\xE6\xE4\xE8\xF2\xE5 10 \xEC\xE8\xED\xF3\xF2"},
      {LANG_DE, ERRMSG_BAD_PASSWORD, "Falsches Passwort"},
      {LANG_DE, ERRMSG_HTTP_BUFFER,
       "Http Proxy Puffer \xFC"
       "berlauf"},
      {LANG_HU, ERRMSG_PACKET_TOO_LONG,
       "A bej\xF6v\xF5 csomag hossza t\xFAll\xE9pi a protokoll \xE1ltal megengedettet"},
      {LANG_HU, ERRMSG_DB_VERSION, "\xC9rv\xE9nytelen Dat verzi\xF3"},
      {LANG_NO, ERRMSG_MALFORMED_PACKET,
       "Mottok en \xF8"
       "delagt datapakke"},
      {LANG_NO, ERRMSG_DB_OPEN, "Kan ikke \xE5pne databasefiler"},
      {LANG_NO, ERRMSG_HTTP_BUFFER, "Http proxy buffer overflow"},
      {LANG_EN, ERRMSG_HTTP_BUFFER, "Http proxy buffer overflow"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(GetErrorText(row.lang, row.id), row.bytes);
  }
}

TEST(ICQLangTest, IdsOutsideTheTableAreEmptyInEveryLanguage) {
  for (const Language& language : kLanguages) {
    SCOPED_TRACE(language.lang);
    // Zero, 26 just past the table, negatives and both ends of int must all give an empty string,
    // so the range check holds for every int value.
    for (const int id : {0, 26, -1, 1000, INT_MIN, INT_MAX}) {
      SCOPED_TRACE(id);
      EXPECT_EQ(GetErrorText(language.lang, id), "");
    }
  }
}

// Values 5, 6, 127 and 255 are none of the five languages. The lookup then uses the English texts,
// while an identifier outside the table still gives an empty string.
TEST(ICQLangTest, LanguageOutsideTheEnumerationGivesEnglish) {
  for (const int value : {5, 6, 127, 255}) {
    SCOPED_TRACE(value);
    const auto lang = static_cast<TICQLangType>(value);
    EXPECT_EQ(GetErrorText(lang, ERRMSG_BAD_PASSWORD), "Bad password");
    EXPECT_EQ(GetErrorText(lang, ERRMSG_DB_VERSION), "Dat version not supported");
    EXPECT_EQ(GetErrorText(lang, 0), "");
  }
}

// The English text ends in ': ', so a caller appends the status directly after one blank.
TEST(ICQLangTest, HttpStatusTextTakesTheStatusAfterOneBlank) {
  EXPECT_EQ(GetErrorText(LANG_EN, ERRMSG_HTTP_STATUS) + "403 forbidden",
            "Http proxy returned invalid status: 403 forbidden");
}

}  // namespace
