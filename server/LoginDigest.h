// The MD5 login's secrets: the key the server hands a client for one login
// attempt, and the check of the digest the client answers with.
//
// The client proves that it knows the password without sending it: it
// answers with MD5(key ‖ password ‖ kLoginDigestSalt), or, when it says the
// password is pre-hashed, MD5(key ‖ MD5(password) ‖ kLoginDigestSalt). MD5
// comes from OpenSSL's libcrypto.
//
// Thread-safe: no shared state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace server {

// The text every client appends after the password (or its hash).
inline constexpr std::string_view kLoginDigestSalt = "AOL Instant Messenger (SM)";
inline constexpr std::size_t kLoginKeyDigits = 10;
inline constexpr std::size_t kMd5Size = 16;

// A fresh key of kLoginKeyDigits decimal digits from the kernel's random
// source. Digits, because some clients keep the key as text.
std::string NewLoginKey();

// The 16-byte MD5 of the bytes.
std::string Md5(std::string_view bytes);

// Whether `digest` is the one a client that knows `password` sends for
// `key`. Compared in constant time; a digest of another length never
// matches.
bool LoginDigestMatches(std::string_view key, std::string_view password, bool prehashed,
                        std::string_view digest);

}  // namespace server
