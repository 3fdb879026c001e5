// OpenSSL 3's AES-128-CBC-CTS in its CS2 arrangement with a zero IV: the
// trusted reference the sealing tests compare against. Test programs that
// link OpenSSL::Crypto only.
#pragma once
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdint>
#include <vector>

// Enciphers or deciphers in under key; empty when OpenSSL refuses.
inline std::vector<uint8_t> openssl_cts(const uint8_t key[16], const std::vector<uint8_t>& in, bool encrypt)
{
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CBC-CTS", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const uint8_t iv[16] = {};
    char mode[] = "CS2";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_CIPHER_PARAM_CTS_MODE, mode, 0),
        OSSL_PARAM_construct_end(),
    };
    std::vector<uint8_t> out(in.size() + 16);
    int n = 0, m = 0;
    bool ok = cipher && ctx && EVP_CipherInit_ex2(ctx, cipher, key, iv, encrypt ? 1 : 0, params) == 1 &&
              EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
              EVP_CipherFinal_ex(ctx, out.data() + n, &m) == 1;
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    if (!ok) return {};
    out.resize(static_cast<size_t>(n + m));
    return out;
}
