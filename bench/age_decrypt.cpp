// One age decryption through the provider, as a command that hyperfine can
// time beside `age -d -i KEY < secret.age`:
//
//   bench_age_decrypt KEY < secret.age > plaintext
//
// KEY is an identity file as age-keygen writes it; its identity line is used.
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "platform/crypto/crypto.hpp"
#include "sdk/encryption/age_provider.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: bench_age_decrypt KEY < secret.age\n";
    return 2;
  }
  std::string identity;
  std::ifstream key(argv[1]);
  for (std::string line; std::getline(key, line);) {
    if (line.starts_with(ostrel::sdk::encryption::kAgeSecretKeyPrefix)) identity = line;
    ostrel::platform::crypto::wipe(line);
  }
  const std::string ciphertext{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  auto plain = ostrel::sdk::encryption::AGEProvider().Decrypt(ostrel::platform::Context::background(), ciphertext,
                                                              identity);
  ostrel::platform::crypto::wipe(identity);
  if (!plain) {
    std::cerr << plain.error().message() << "\n";
    return 1;
  }
  std::cout << *plain;
  return std::cout.flush() ? 0 : 1;
}
