#include "server/LoginDigest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <cstdlib>

#include "platform/SecureRandom.h"

namespace server {

std::string NewLoginKey() {
  std::string key;
  key.reserve(kLoginKeyDigits);
  for (std::size_t i = 0; i < kLoginKeyDigits; ++i) {
    // Each digit from its own byte; bytes from 250 up are drawn again, so
    // that every digit is equally likely.
    std::array<std::uint8_t, 1> byte{};
    do {
      platform::SecureRandomBytes(byte);
    } while (byte[0] >= 250);
    key.push_back(static_cast<char>('0' + byte[0] % 10));
  }
  return key;
}

std::string Md5(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  // MD5 of memory fails only when libcrypto itself is broken; a login
  // checked against garbage would be worse than stopping.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_md5(), nullptr) != 1 ||
      size != kMd5Size) {
    std::abort();
  }
  return std::string(reinterpret_cast<const char*>(digest.data()), size);
}

bool LoginDigestMatches(std::string_view key, std::string_view password, bool prehashed,
                        std::string_view digest) {
  std::string input(key);
  input += prehashed ? Md5(password) : std::string(password);
  input += kLoginDigestSalt;
  const std::string expected = Md5(input);
  return digest.size() == expected.size() &&
         CRYPTO_memcmp(expected.data(), digest.data(), expected.size()) == 0;
}

}  // namespace server
