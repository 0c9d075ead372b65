// The simulated process token, SID texts and SDDL descriptors, and the system random generator.
#include <gtest/gtest.h>

#include "support/fault_cases.hpp"

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/sim/last_error.hpp"
#include "platform/sim/scene.hpp"
#include "platform/text.hpp"

namespace norv::sim {
namespace {

using platform::Handle;
namespace ec = platform::error_code;

constexpr std::uint32_t error_noaccess = 998;
constexpr std::uint32_t error_unknown_revision = 1305;
constexpr std::uint32_t error_invalid_acl = 1336;
constexpr std::uint32_t error_invalid_sid = 1337;

class SecurityTest : public ::testing::Test {
  protected:
    // Opens the current process's token with the given access. An EXPECT records a failure, and
    // the handle may then be null.
    Handle open_token(std::uint32_t access = platform::token_query) {
        Handle token = nullptr;
        EXPECT_NE(security.OpenProcessToken(security.GetCurrentProcess(), access, &token), 0);
        return token;
    }

    // The token user's record, read with the size protocol; the buffer is aligned for its pointer.
    std::vector<std::uint64_t> token_user(Handle token) {
        // The first call with no buffer only reports the size. It must fail, as in the size
        // protocol.
        std::uint32_t needed = 0;
        EXPECT_EQ(security.GetTokenInformation(token, platform::token_information_class_token_user, nullptr,
                                               0, &needed),
                  0);
        // The byte size is rounded up to whole 64-bit words so that the record's SID pointer is
        // aligned. For example, 44 bytes become 6 words, or 48 bytes.
        std::vector<std::uint64_t> buffer((needed + 7) / 8);
        std::uint32_t written = 0;
        EXPECT_NE(security.GetTokenInformation(token, platform::token_information_class_token_user,
                                               buffer.data(), needed, &written),
                  0);
        EXPECT_EQ(written, needed);
        return buffer;
    }

    // Returns an empty string if the conversion gave no text. The text is copied before LocalFree
    // releases it, so local_allocations counts it as freed.
    std::u16string sid_text(void* sid) {
        char16_t* text = nullptr;
        EXPECT_NE(security.ConvertSidToStringSidW(sid, &text), 0);
        if (text == nullptr) {
            return {};
        }
        std::u16string copy = text;
        EXPECT_EQ(security.LocalFree(text), nullptr);
        return copy;
    }

    InstalledScene scene;
    SimSecurity& security = scene.security;
};

TEST_F(SecurityTest, TokenUserFollowsTheSizeProtocol) {
    Handle const token = open_token();
    ASSERT_NE(token, nullptr);
    std::uint32_t needed = 0;
    // The last error is cleared first so that the check below shows this call set it.
    set_last_error(0);
    EXPECT_EQ(security.GetTokenInformation(token, platform::token_information_class_token_user, nullptr, 0,
                                           &needed),
              0);
    EXPECT_EQ(last_error(), ec::insufficient_buffer);
    std::vector<std::uint8_t> const sid = *sid_from_text(default_user_sid);
    // The record is a TOKEN_USER structure followed by the SID bytes, so the size needed is the
    // sum of the two.
    EXPECT_EQ(needed, sizeof(platform::TokenUser) + sid.size());

    // One extra word makes room for the needed + 8 byte size passed below; a one-byte-short size
    // fails even with room behind it.
    std::vector<std::uint64_t> buffer((needed + 7) / 8 + 1, 0);
    std::uint32_t again = 0;
    set_last_error(0);
    EXPECT_EQ(security.GetTokenInformation(token, platform::token_information_class_token_user, buffer.data(),
                                           needed - 1, &again),
              0);
    EXPECT_EQ(last_error(), ec::insufficient_buffer);
    // A failed call still reports the full size needed.
    EXPECT_EQ(again, needed);

    ASSERT_NE(security.GetTokenInformation(token, platform::token_information_class_token_user, buffer.data(),
                                           needed + 8, &again),
              0);
    EXPECT_EQ(again, needed);
    auto const* user = reinterpret_cast<platform::TokenUser const*>(buffer.data());
    auto const* const start = reinterpret_cast<std::uint8_t const*>(buffer.data());
    auto const* const sid_bytes = static_cast<std::uint8_t const*>(user->User.Sid);
    // The SID pointer points into the same buffer, after the structure and within the needed
    // bytes.
    EXPECT_GE(sid_bytes, start + sizeof(platform::TokenUser));
    EXPECT_LE(sid_bytes + sid.size(), start + needed);
    EXPECT_EQ(std::vector<std::uint8_t>(sid_bytes, sid_bytes + sid.size()), sid);

    EXPECT_EQ(sid_text(user->User.Sid), std::u16string(default_user_sid));
    EXPECT_EQ(security.CloseHandle(token), 1);
    EXPECT_EQ(security.open_tokens(), 0u);
    // Closing the token and freeing the converted text leave no tokens or local blocks behind.
    EXPECT_EQ(security.local_allocations(), 0u);
}

TEST_F(SecurityTest, TheUserSidTextComesBackAsSet) {
    for (std::u16string const& text :
         {std::u16string(u"S-1-5-21-1-2-3-500"), std::u16string(u"S-1-5-18"),
          std::u16string{u'S', u'-', char16_t(0xDC00)}, std::u16string(u"no sid")}) {
        SCOPED_TRACE(testing::Message() << "length " << text.size());
        security.set_user_sid(text);
        Handle const token = open_token();
        ASSERT_NE(token, nullptr);
        std::vector<std::uint64_t> record = token_user(token);
        void* const sid = reinterpret_cast<platform::TokenUser const*>(record.data())->User.Sid;
        EXPECT_EQ(sid_text(sid), text);
        // The binary form is compared only when the text parses as a SID.
        if (auto const binary = sid_from_text(text)) {
            EXPECT_EQ(std::memcmp(sid, binary->data(), binary->size()), 0);
        }
        EXPECT_EQ(security.CloseHandle(token), 1);
    }
    EXPECT_EQ(security.local_allocations(), 0u);
}

TEST_F(SecurityTest, OtherSidsConvertFromTheirBinaryForm) {
    struct Case {
        std::u16string text;
        std::u16string expected;
    };
    for (Case const& c : {Case{u"S-1-5-32-544", u"S-1-5-32-544"}, Case{u"S-1-1-0", u"S-1-1-0"},
                          Case{u"S-1-0x1234567890AB-7", u"S-1-0x1234567890AB-7"}, Case{u"S-1-5", u"S-1-5"}}) {
        SCOPED_TRACE(platform::utf16_to_utf8(c.text));
        auto binary = sid_from_text(c.text);
        ASSERT_TRUE(binary.has_value());
        EXPECT_EQ(sid_text(binary->data()), c.expected);
    }
    std::u16string sixteen_subs = u"S-1-5";
    for (int i = 0; i < 16; ++i) {
        sixteen_subs += u"-1";
    }
    // Fifteen subauthorities parse. The full sixteen in the bad list below are refused.
    ASSERT_TRUE(sid_from_text(sixteen_subs.substr(0, sixteen_subs.size() - 2)).has_value());
    for (std::u16string const& bad : {std::u16string(u"S-1"), std::u16string(u"S-2-5-18"),
                                      std::u16string(u"S-1-5-x"), std::u16string(u"S-1-5-4294967296"),
                                      std::u16string(u"s-1-5-18"), std::u16string(u"SY"), sixteen_subs}) {
        SCOPED_TRACE(platform::utf16_to_utf8(bad));
        EXPECT_EQ(sid_from_text(bad), std::nullopt);
    }
    std::uint8_t not_a_sid[16] = {2, 1};
    char16_t* text = nullptr;
    set_last_error(0);
    // Bytes that are not a valid SID fail with error_invalid_sid, leave the text null and allocate
    // nothing.
    EXPECT_EQ(security.ConvertSidToStringSidW(not_a_sid, &text), 0);
    EXPECT_EQ(last_error(), error_invalid_sid);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(security.local_allocations(), 0u);
}

TEST_F(SecurityTest, TokenCallsCheckTheirHandlesAndArguments) {
    Handle token = nullptr;
    set_last_error(0);
    EXPECT_EQ(security.OpenProcessToken(reinterpret_cast<Handle>(std::uintptr_t{0x1234}),
                                        platform::token_query, &token),
              0);
    EXPECT_EQ(last_error(), ec::invalid_handle);
    set_last_error(0);
    // A null output pointer fails with error_noaccess, not invalid_parameter.
    EXPECT_EQ(security.OpenProcessToken(security.GetCurrentProcess(), platform::token_query, nullptr), 0);
    EXPECT_EQ(last_error(), error_noaccess);

    // A token opened with no access rights is still a valid handle, but queries on it are refused.
    Handle const no_query = open_token(0);
    Handle const token_ok = open_token();
    struct Case {
        char const* what;
        Handle token;
        std::uint32_t information_class;
        bool with_length;
        std::uint32_t error;
    };
    for (Case const& c :
         {Case{"unknown token", reinterpret_cast<Handle>(std::uintptr_t{0x88}), 1, true, ec::invalid_handle},
          Case{"no TOKEN_QUERY", no_query, 1, true, ec::access_denied},
          Case{"TokenGroups", token_ok, 2, true, ec::invalid_parameter},
          Case{"no return length", token_ok, 1, false, error_noaccess}}) {
        SCOPED_TRACE(c.what);
        std::uint32_t length = 0;
        set_last_error(0);
        EXPECT_EQ(security.GetTokenInformation(c.token, c.information_class, nullptr, 0,
                                               c.with_length ? &length : nullptr),
                  0);
        EXPECT_EQ(last_error(), c.error);
    }
    // The failed queries did not close either token, so both are still open.
    EXPECT_EQ(security.open_tokens(), 2u);
    EXPECT_EQ(security.CloseHandle(no_query), 1);
    EXPECT_EQ(security.CloseHandle(token_ok), 1);
    set_last_error(0);
    EXPECT_EQ(security.CloseHandle(token_ok), 0);
    EXPECT_EQ(last_error(), ec::invalid_handle);
    // Closing the current-process pseudo handle succeeds.
    EXPECT_EQ(security.CloseHandle(security.GetCurrentProcess()), 1);
    // Token handles are not kernel-object handles of the same value.
    Handle const another = open_token();
    set_last_error(0);
    // The kernel's CloseHandle does not recognise token handles; only the security CloseHandle
    // closes them.
    EXPECT_EQ(scene.kernel.CloseHandle(another), 0);
    EXPECT_EQ(last_error(), ec::invalid_handle);
    EXPECT_EQ(security.CloseHandle(another), 1);
}

TEST_F(SecurityTest, WellFormedSddlMakesADescriptorThatRemembersIt) {
    std::u16string const engine_form =
        u"D:P(A;;GA;;;" + std::u16string(default_user_sid) + u")(A;;GA;;;SY)(A;;GA;;;LS)(A;;GA;;;BA)";
    for (std::u16string const& sddl : {
             engine_form,
             std::u16string(u"D:P(A;;GA;;;SY)"),
             std::u16string(u"O:BAG:SYD:PAI(A;OICI;0x1F0003;;;WD)(D;;GRGW;;;S-1-5-11)"),
             std::u16string(u"D:"),
             std::u16string(u""),
             std::u16string(u"O:S-1-5-21-1-2-3-1001"),
         }) {
        SCOPED_TRACE(platform::utf16_to_utf8(sddl));
        void* descriptor = nullptr;
        std::uint32_t size = 0;
        set_last_error(0);
        ASSERT_NE(security.ConvertStringSecurityDescriptorToSecurityDescriptorW(
                      sddl.c_str(), platform::sddl_revision_1, &descriptor, &size),
                  0)
            << last_error();
        ASSERT_NE(descriptor, nullptr);
        // The size reported is larger than the text, even for the empty string.
        EXPECT_GT(size, sddl.size());
        // The descriptor remembers its source text, which descriptor_sddl gives back as UTF-8.
        EXPECT_EQ(descriptor_sddl(descriptor), platform::utf16_to_utf8(sddl));
        EXPECT_EQ(security.local_allocations(), 1u);
        EXPECT_EQ(security.LocalFree(descriptor), nullptr);
        // After LocalFree, descriptor_sddl no longer recognises the freed pointer.
        EXPECT_EQ(descriptor_sddl(descriptor), std::nullopt);
        EXPECT_EQ(security.local_allocations(), 0u);
    }
}

TEST_F(SecurityTest, MalformedSddlIsRefused) {
    struct Case {
        std::u16string sddl;
        std::uint32_t error;
    };
    for (Case const& c : {
             Case{u"D:(A;;GA;;;XX)", error_invalid_acl},
             Case{u"D:P(A;;GA;;;SY", error_invalid_acl},
             Case{u"D:(A;;GA;;SY)", error_invalid_acl},
             Case{u"D:(Q;;GA;;;SY)", error_invalid_acl},
             Case{u"D:(A;;ZZ;;;SY)", error_invalid_acl},
             Case{u"D:(A;;;;;SY)", error_invalid_acl},
             Case{u"D:(A;XY;GA;;;SY)", error_invalid_acl},
             Case{u"D:(A;;GA;abc;;SY)", error_invalid_acl},
             Case{u"D:(this is not SDDL", error_invalid_acl},
             Case{u"O:nonsense", error_invalid_sid},
             Case{u"O:D:", error_invalid_sid},
             Case{u"X:P", ec::invalid_parameter},
             Case{u"D:Q", ec::invalid_parameter},
             Case{u"D:P(A;;GA;;;SY)D:", ec::invalid_parameter},
             Case{u"D:P(A;;GA;;;SY)junk", ec::invalid_parameter},
             Case{u"S:(AU;;GA;;;SY)", ec::invalid_parameter},
             Case{u"D:P(A;;GA;;;S\u00e9)", ec::invalid_parameter},
             Case{std::u16string{u'D', u':', char16_t(0xD800)}, ec::invalid_parameter},
         }) {
        SCOPED_TRACE(platform::utf16_to_utf8(c.sddl));
        void* descriptor = nullptr;
        set_last_error(0);
        // A null size pointer is accepted, so only the result and the error are checked.
        EXPECT_EQ(security.ConvertStringSecurityDescriptorToSecurityDescriptorW(
                      c.sddl.c_str(), platform::sddl_revision_1, &descriptor, nullptr),
                  0);
        EXPECT_EQ(last_error(), c.error);
        EXPECT_EQ(descriptor, nullptr);
    }
    void* descriptor = nullptr;
    set_last_error(0);
    EXPECT_EQ(security.ConvertStringSecurityDescriptorToSecurityDescriptorW(u"D:P(A;;GA;;;SY)", 2,
                                                                            &descriptor, nullptr),
              0);
    // Any revision other than sddl_revision_1 fails with error_unknown_revision.
    EXPECT_EQ(last_error(), error_unknown_revision);
    set_last_error(0);
    EXPECT_EQ(security.ConvertStringSecurityDescriptorToSecurityDescriptorW(
                  nullptr, platform::sddl_revision_1, &descriptor, nullptr),
              0);
    EXPECT_EQ(last_error(), ec::invalid_parameter);
    EXPECT_EQ(security.local_allocations(), 0u);
}

TEST_F(SecurityTest, LocalFreeReleasesEachBlockOnce) {
    // Freeing null succeeds and returns null.
    EXPECT_EQ(security.LocalFree(nullptr), nullptr);
    void* descriptor = nullptr;
    ASSERT_NE(security.ConvertStringSecurityDescriptorToSecurityDescriptorW(u"D:", platform::sddl_revision_1,
                                                                            &descriptor, nullptr),
              0);
    EXPECT_EQ(security.LocalFree(descriptor), nullptr);
    int not_a_block = 0;
    for (void* bad : {descriptor, static_cast<void*>(&not_a_block)}) {
        set_last_error(0);
        // On failure LocalFree returns the pointer it was given and sets invalid_handle. This
        // covers a block already freed and memory that was never a block.
        EXPECT_EQ(security.LocalFree(bad), bad);
        EXPECT_EQ(last_error(), ec::invalid_handle);
    }
}

TEST_F(SecurityTest, DestroyingReleasesTheBlocksLeft) {
    void* descriptor = nullptr;
    {
        // A second SimSecurity shares the scene's fault source but keeps its own blocks.
        SimSecurity other(scene.faults);
        ASSERT_NE(other.ConvertStringSecurityDescriptorToSecurityDescriptorW(
                      u"D:P(A;;GA;;;SY)", platform::sddl_revision_1, &descriptor, nullptr),
                  0);
        EXPECT_EQ(other.local_allocations(), 1u);
        EXPECT_EQ(security.local_allocations(), 0u);  // counted where it was handed out
        EXPECT_TRUE(descriptor_sddl(descriptor).has_value());
    }
    // Destroying the instance that handed out the block releases it, so the descriptor is no
    // longer known.
    EXPECT_EQ(descriptor_sddl(descriptor), std::nullopt);
}

TEST_F(SecurityTest, AnInjectedFaultFailsTheCallWithItsCode) {
    Handle const token = open_token();
    ASSERT_NE(token, nullptr);
    std::vector<std::uint64_t> record = token_user(token);
    void* const sid = reinterpret_cast<platform::TokenUser const*>(record.data())->User.Sid;
    // Each case pairs a call with a probe that returns true only if the call succeeded. On failure
    // it cleans up anything it opened and leaves the failing call's error code as the last error.
    std::vector<test::FaultCase> const cases = {
        {Call::OpenProcessToken,
         [&] {
             Handle opened = nullptr;
             return security.OpenProcessToken(security.GetCurrentProcess(), platform::token_query, &opened) !=
                        0 &&
                    security.CloseHandle(opened) != 0;
         }},
        {Call::GetTokenInformation,
         [&] {
             std::uint32_t needed = 0;
             security.GetTokenInformation(token, platform::token_information_class_token_user, nullptr, 0,
                                          &needed);
             // GetTokenInformation succeeds only by failing with insufficient_buffer here, so any
             // other error means the injected fault was hit.
             return last_error() == ec::insufficient_buffer;
         }},
        {Call::ConvertSidToStringSidW,
         [&] {
             char16_t* text = nullptr;
             return security.ConvertSidToStringSidW(sid, &text) != 0 && security.LocalFree(text) == nullptr;
         }},
        {Call::ConvertStringSecurityDescriptorToSecurityDescriptorW,
         [&] {
             void* descriptor = nullptr;
             return security.ConvertStringSecurityDescriptorToSecurityDescriptorW(
                        u"D:", platform::sddl_revision_1, &descriptor, nullptr) != 0 &&
                    security.LocalFree(descriptor) == nullptr;
         }},
        {Call::LocalFree,
         [&] {
             void* descriptor = nullptr;
             security.ConvertStringSecurityDescriptorToSecurityDescriptorW(u"D:", platform::sddl_revision_1,
                                                                           &descriptor, nullptr);
             if (security.LocalFree(descriptor) == nullptr) {
                 return true;
             }
             // The code is saved before cleanup, because the retry of LocalFree may change the
             // last error.
             std::uint32_t const code = last_error();
             security.LocalFree(descriptor);
             set_last_error(code);
             return false;
         }},
        {Call::CloseHandle,
         [&] {
             Handle opened = open_token();
             if (security.CloseHandle(opened) != 0) {
                 return true;
             }
             std::uint32_t const code = last_error();
             security.CloseHandle(opened);
             set_last_error(code);
             return false;
         }},
    };
    constexpr std::uint32_t code = 1450;  // ERROR_NO_SYSTEM_RESOURCES
    test::expect_each_fails_once(scene.faults, cases, code);
    // The probes cleaned up after themselves, so only the fixture's own token is left to close.
    EXPECT_EQ(security.CloseHandle(token), 1);
    EXPECT_EQ(security.local_allocations(), 0u);
    EXPECT_EQ(security.open_tokens(), 0u);
}

class RandomTest : public ::testing::Test {
  protected:
    std::int32_t generate(std::vector<std::uint8_t>& bytes) {
        return random.BCryptGenRandom(nullptr, bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                                      platform::bcrypt_use_system_preferred_rng);
    }

    InstalledScene scene;
    SimRandom& random = scene.random;
};

TEST_F(RandomTest, ScriptedBytesComeFirstThenRandomOnes) {
    std::vector<std::uint8_t> scripted(20);
    for (std::size_t i = 0; i < scripted.size(); ++i) {
        // Each scripted byte is distinct, so any change in order or any loss shows in the
        // comparison.
        scripted[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    random.script_bytes(scripted);
    std::vector<std::uint8_t> first(16);
    std::vector<std::uint8_t> second(16);
    ASSERT_EQ(generate(first), 0);
    ASSERT_EQ(generate(second), 0);
    // The first 16 of the 20 scripted bytes fill the first draw. The second draw starts with the
    // last 4, and the rest of it comes from the system generator.
    EXPECT_EQ(first, std::vector<std::uint8_t>(scripted.begin(), scripted.begin() + 16));
    EXPECT_EQ(std::vector<std::uint8_t>(second.begin(), second.begin() + 4),
              std::vector<std::uint8_t>(scripted.begin() + 16, scripted.end()));
    // calls() counts generator calls, not bytes.
    EXPECT_EQ(random.calls(), 2u);

    // Unscripted draws are the system's: two of 32 bytes do not meet.
    std::vector<std::uint8_t> a(32);
    std::vector<std::uint8_t> b(32);
    ASSERT_EQ(generate(a), 0);
    ASSERT_EQ(generate(b), 0);
    // Two 32-byte system draws are expected to differ; an equal pair would point to a fixed
    // source.
    EXPECT_NE(a, b);
}

TEST_F(RandomTest, OnlyTheSystemPreferredGeneratorIsThere) {
    int algorithm = 0;
    std::vector<std::uint8_t> bytes(8, 0x11);
    struct Case {
        char const* what;
        void* algorithm;
        std::uint8_t* buffer;
        std::uint32_t flags;
    };
    // Only a null algorithm handle, a buffer and the system-preferred flag together are accepted.
    // Every other combination below fails with status_invalid_parameter.
    for (Case const& c :
         {Case{"an algorithm handle", &algorithm, bytes.data(), 2},
          Case{"an algorithm handle without the flag", &algorithm, bytes.data(), 0},
          Case{"no flag", nullptr, bytes.data(), 0}, Case{"another flag", nullptr, bytes.data(), 1},
          Case{"no buffer", nullptr, nullptr, 2}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(random.BCryptGenRandom(c.algorithm, c.buffer, 8, c.flags), status_invalid_parameter);
        // A refused call leaves the buffer untouched.
        EXPECT_EQ(bytes, std::vector<std::uint8_t>(8, 0x11));
    }
    constexpr std::uint32_t status = 0xC0000017;  // STATUS_NO_MEMORY
    scene.faults.fail(Call::BCryptGenRandom, status, 1);
    EXPECT_EQ(generate(bytes), static_cast<std::int32_t>(status));
    // The fault was armed for one call, so the next call succeeds again.
    EXPECT_EQ(generate(bytes), 0);
}

}  // namespace
}  // namespace norv::sim
