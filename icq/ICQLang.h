// The component's error texts: 25 messages, each in five languages. Every
// error the component reports takes its text from here, chosen by the
// client's ErrorLanguage.
//
// Thread-safe: the texts are converted once, on first use, behind
// function-local statics; any thread may ask for them.
#pragma once

#include <cstdint>
#include <string>

namespace icq {

enum TICQLangType : std::uint8_t {
  LANG_EN = 0,
  LANG_RU = 1,
  LANG_HU = 2,
  LANG_NO = 3,
  LANG_DE = 4,
};

// Message ids. Callers name a message by these; the English text is each
// message's handle in the docs.
inline constexpr int ERRMSG_PACKET_TOO_LONG = 1;
inline constexpr int ERRMSG_HTTP_INIT = 2;
inline constexpr int ERRMSG_MALFORMED_PACKET = 3;
inline constexpr int ERRMSG_FT_ADD_USER = 4;
inline constexpr int ERRMSG_MALFORMED_LOGIN = 5;
inline constexpr int ERRMSG_BAD_PASSWORD = 6;
inline constexpr int ERRMSG_LOGIN_TOO_OFTEN = 7;
inline constexpr int ERRMSG_DC_PROXY_TYPE = 8;
inline constexpr int ERRMSG_CONN_TIMEOUT = 9;
inline constexpr int ERRMSG_SEND = 10;
inline constexpr int ERRMSG_RESOLVE = 11;
inline constexpr int ERRMSG_CONNECT = 12;
inline constexpr int ERRMSG_RECEIVE = 13;
inline constexpr int ERRMSG_CREATE_SOCKET = 14;
inline constexpr int ERRMSG_SOCKS4_CONNECT = 15;
inline constexpr int ERRMSG_SOCKS5_AUTH_METHODS = 16;
inline constexpr int ERRMSG_SOCKS5_AUTH = 17;
inline constexpr int ERRMSG_SOCKS5_CONNECT = 18;
inline constexpr int ERRMSG_HTTP_STATUS = 19;
inline constexpr int ERRMSG_HTTP_BUFFER = 20;
inline constexpr int ERRMSG_ACCEPT = 21;
inline constexpr int ERRMSG_BIND = 22;
inline constexpr int ERRMSG_LISTEN = 23;
inline constexpr int ERRMSG_DB_OPEN = 24;
inline constexpr int ERRMSG_DB_VERSION = 25;

// The text of message `id` in `lang`, as 8-bit text in that language's code
// page: Windows-1252 for English, Norwegian and German, Windows-1251 for
// Russian, Windows-1250 for Hungarian. Callers pass it on unconverted.
// Empty for an id outside 1..25. A language value outside the enumeration
// (cast from outside input) gets the English text.
//
// ERRMSG_HTTP_STATUS ends in ": "; the caller appends the proxy's status.
std::string GetErrorText(TICQLangType lang, int id);

}  // namespace icq
