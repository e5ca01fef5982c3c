#include "Digest.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

std::string DigestOf(std::string_view text) {
    const auto digest =
        vcl::Sha256({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    return digest ? vcl::DigestText(*digest) : "no digest";
}

// The published test vectors (FIPS 180-2 and its examples).
TEST(Digest, PublishedVectors) {
    EXPECT_EQ(DigestOf(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(DigestOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(DigestOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// A million "a": the long vector, which crosses many blocks in one call.
TEST(Digest, MillionA) {
    const std::string text(1'000'000, 'a');
    EXPECT_EQ(DigestOf(text), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

} // namespace
