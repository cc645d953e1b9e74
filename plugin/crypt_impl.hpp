// CCryptImpl: the cipher service. It has no fields; every call builds what it
// needs on its own stack, so calls may run concurrently.
#pragma once

#include "velmorantix/crypt_service.hpp"

namespace velmorantix {

class CCryptImpl final : public ICryptService {
public:
    CCryptImpl() = default;
    ~CCryptImpl() = default;

    CCryptImpl(const CCryptImpl&) = delete;
    CCryptImpl& operator=(const CCryptImpl&) = delete;

    // The plugin owns the service: releasing it does nothing.
    void Release() override {}
    // The service keeps no result code; outcomes are in return values.
    std::int32_t GetLastErrorCode() override { return 0; }

    std::int32_t Encrypt(const std::uint8_t* in, std::int32_t inLen, std::uint8_t* out,
                         const std::uint8_t* key, std::int32_t keyLen) noexcept override;
    std::int32_t Decrypt(const std::uint8_t* in, std::int32_t inLen, std::uint8_t* out,
                         const std::uint8_t* key, std::int32_t keyLen) noexcept override;
    std::string Base64Encode(const std::string& bytes) override;
    std::string Base64Decode(const std::string& text) override;
};

} // namespace velmorantix
