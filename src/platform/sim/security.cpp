/*
 * Simulates the Windows token, SID and security-descriptor calls on top of a process-wide table of
 * heap blocks, so LocalFree can tell which blocks exist, which SimSecurity made them and what they
 * hold. OpenProcessToken hands out numbered token handles that GetTokenInformation and CloseHandle
 * look up. GetTokenInformation and ConvertSidToStringSidW both go through user_sid_binary, so the
 * configured user SID text round-trips. ConvertStringSecurityDescriptorToSecurityDescriptorW
 * checks a subset of SDDL and stores the text behind a small header, which descriptor_sddl reads
 * back.
 */
#include "platform/sim/security.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <string_view>

#include "platform/sim/last_error.hpp"
#include "platform/types.hpp"

namespace norv::sim {

namespace {

namespace ec = platform::error_code;

inline constexpr std::uint32_t error_noaccess = 998;
inline constexpr std::uint32_t error_unknown_revision = 1305;
inline constexpr std::uint32_t error_invalid_acl = 1336;
inline constexpr std::uint32_t error_invalid_sid = 1337;

// A binary SID keeps its sub-authority count in one byte; parsing and conversion both refuse more
// than 15.
inline constexpr std::size_t max_sub_authorities = 15;

// The process-wide simulated local heap: which blocks are live, who handed them out and what they are.
enum class BlockKind { text, descriptor };

// The owner is only compared by address, to count and free one SimSecurity's blocks; kind lets
// descriptor_sddl reject a block that holds SID text.
struct Block {
    SimSecurity const* owner;
    BlockKind kind;
};

struct LocalHeap {
    std::mutex mutex;
    std::unordered_map<void const*, Block> blocks;
};

// A function-local static is built on first use and shared by every SimSecurity in the process;
// its mutex guards each lookup and change.
LocalHeap& local_heap() {
    static LocalHeap heap;
    return heap;
}

// calloc zeroes the block, and the address is recorded only after allocation succeeds, so a failed
// allocation leaves no entry and the caller reports not_enough_memory.
void* allocate_block(SimSecurity const* owner, BlockKind kind, std::size_t size) {
    void* const memory = std::calloc(1, size);
    if (memory == nullptr) {
        return nullptr;
    }
    LocalHeap& heap = local_heap();
    std::lock_guard lock(heap.mutex);
    heap.blocks.emplace(memory, Block{owner, kind});
    return memory;
}

// A self-relative descriptor as far as the revision and control words, then the SDDL it came from.
struct DescriptorHeader {
    // The first four bytes take the place of a self-relative descriptor's revision, padding and
    // control fields; sddl_length bytes of SDDL start right after this 16-byte header.
    std::uint8_t Revision;
    std::uint8_t Sbz1;
    std::uint16_t Control;
    std::uint32_t magic;
    std::uint32_t sddl_length;  // bytes of UTF-8, without the terminating NUL that follows
    std::uint32_t reserved;
};

inline constexpr std::uint32_t descriptor_magic = 0x44534D53;  // "SMSD"
inline constexpr std::uint16_t se_dacl_present = 0x0004;
inline constexpr std::uint16_t se_dacl_protected = 0x1000;
inline constexpr std::uint16_t se_self_relative = 0x8000;

// SIDs ---------------------------------------------------------------------------------------------------

struct SidAlias {
    std::string_view alias;
    std::string_view text;
};

constexpr SidAlias sid_aliases[] = {
    {"SY", "S-1-5-18"},     {"LS", "S-1-5-19"},     {"NS", "S-1-5-20"},
    {"BA", "S-1-5-32-544"}, {"BU", "S-1-5-32-545"}, {"AU", "S-1-5-11"},
    {"WD", "S-1-1-0"},      {"CO", "S-1-3-0"},      {"OW", "S-1-3-4"},
};

// Succeeds only when from_chars consumes all of the text: "12x" and "" fail, as does a value that
// overflows T.
template <typename T>
bool parse_number(std::string_view text, T& value, int base = 10) {
    if (text.empty()) {
        return false;
    }
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc{} && end == text.data() + text.size();
}

// "S-1-<authority>-<sub>..." with the authority in decimal, or in hexadecimal after "0x".
std::optional<std::vector<std::uint8_t>> parse_sid_text(std::string_view text) {
    if (!text.starts_with("S-1-")) {
        return std::nullopt;
    }
    text.remove_prefix(4);
    // The rest after "S-1-" is split at every dash; parts[0] is the authority and the others are
    // sub-authorities, so "S-1-5-18" gives {"5", "18"}.
    std::vector<std::string_view> parts;
    for (;;) {
        std::size_t const dash = text.find('-');
        parts.push_back(text.substr(0, dash));
        if (dash == std::string_view::npos) {
            break;
        }
        text.remove_prefix(dash + 1);
    }
    // parts is never empty, so size - 1 is the sub-authority count.
    if (parts.size() - 1 > max_sub_authorities) {
        return std::nullopt;
    }
    std::uint64_t authority = 0;
    bool const hex = parts[0].starts_with("0x") || parts[0].starts_with("0X");
    // The identifier authority has six bytes, so values from 2^48 up are rejected.
    if (!(hex ? parse_number(parts[0].substr(2), authority, 16) : parse_number(parts[0], authority)) ||
        authority >= (std::uint64_t{1} << 48)) {
        return std::nullopt;
    }
    // Binary layout: revision 1, the count, six authority bytes big-endian, then each
    // sub-authority as four little-endian bytes; S-1-5-18 becomes 01 01 00 00 00 00 00 05 12 00 00
    // 00.
    std::vector<std::uint8_t> sid;
    sid.push_back(1);
    sid.push_back(static_cast<std::uint8_t>(parts.size() - 1));
    for (int shift = 40; shift >= 0; shift -= 8) {
        sid.push_back(static_cast<std::uint8_t>(authority >> shift));
    }
    for (std::size_t i = 1; i < parts.size(); ++i) {
        std::uint32_t sub = 0;
        if (!parse_number(parts[i], sub)) {
            return std::nullopt;
        }
        for (int byte = 0; byte < 4; ++byte) {
            sid.push_back(static_cast<std::uint8_t>(sub >> (8 * byte)));
        }
    }
    return sid;
}

bool is_sid_or_alias(std::string_view text) {
    for (SidAlias const& alias : sid_aliases) {
        if (text == alias.alias) {
            return true;
        }
    }
    return parse_sid_text(text).has_value();
}

// Reads the layout parse_sid_text writes, so the caller must pass at least 8 + 4 * sid[1] bytes.
// Authorities below 2^32 print in decimal, larger ones as 0x and twelve uppercase hex digits.
std::u16string format_sid(std::uint8_t const* sid) {
    std::uint64_t authority = 0;
    for (int i = 0; i < 6; ++i) {
        authority = authority << 8 | sid[2 + i];
    }
    std::string text = "S-1-";
    if (authority >= (std::uint64_t{1} << 32)) {
        char digits[24];
        auto const end = std::to_chars(digits, digits + sizeof digits, authority, 16).ptr;
        text += "0x" + std::string(std::size_t(12 - (end - digits)), '0') + std::string(digits, end);
        for (char& c : text) {
            c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
        }
    } else {
        text += std::to_string(authority);
    }
    for (std::uint8_t i = 0; i < sid[1]; ++i) {
        std::uint32_t sub = 0;
        std::memcpy(&sub, sid + 8 + 4 * i, 4);
        text += "-" + std::to_string(sub);
    }
    return std::u16string(text.begin(), text.end());
}

// SDDL ---------------------------------------------------------------------------------------------------

bool is_token_sequence(std::string_view text, std::initializer_list<std::string_view> tokens,
                       bool allow_empty) {
    // Tokens are tried in the order given and the first prefix wins: "CIOI" matches CI then OI,
    // while "CIX" fails at X.
    if (text.empty()) {
        return allow_empty;
    }
    while (!text.empty()) {
        bool matched = false;
        for (std::string_view const token : tokens) {
            if (text.starts_with(token)) {
                text.remove_prefix(token.size());
                matched = true;
                break;
            }
        }
        if (!matched) {
            return false;
        }
    }
    return true;
}

// An ACE is type;flags;rights;object;inherit-object;sid: only allow or deny, no object GUIDs, and
// rights either a hex mask after 0x or a run of the listed two-letter rights. "A;;GA;;;SY" passes.
bool is_ace(std::string_view ace) {
    std::vector<std::string_view> fields;
    for (;;) {
        std::size_t const semicolon = ace.find(';');
        fields.push_back(ace.substr(0, semicolon));
        if (semicolon == std::string_view::npos) {
            break;
        }
        ace.remove_prefix(semicolon + 1);
    }
    if (fields.size() != 6 || (fields[0] != "A" && fields[0] != "D") ||
        !is_token_sequence(fields[1], {"CI", "OI", "NP", "IO", "ID"}, true) || !fields[3].empty() ||
        !fields[4].empty() || !is_sid_or_alias(fields[5])) {
        return false;
    }
    std::string_view const rights = fields[2];
    if (rights.starts_with("0x") || rights.starts_with("0X")) {
        std::uint32_t mask = 0;
        return parse_number(rights.substr(2), mask, 16);
    }
    return is_token_sequence(rights, {"GA", "GR", "GW", "GX", "RC", "SD", "WD", "WO"}, false);
}

// Any character followed by a colon counts as the start of a section.
bool is_section_start(std::string_view text, std::size_t pos) {
    return pos + 1 < text.size() && text[pos + 1] == ':';
}

// Checks the SDDL text; the control word of the descriptor it makes, or the error.
std::expected<std::uint16_t, std::uint32_t> check_sddl(std::string_view text) {
    // The result always carries the self-relative bit; D: adds the DACL-present bit, and a P flag
    // adds protected. O, G and D may each appear once, and any other section is invalid_parameter.
    std::uint16_t control = se_self_relative;
    std::string seen;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!is_section_start(text, pos)) {
            return std::unexpected(ec::invalid_parameter);
        }
        char const section = text[pos];
        if (seen.find(section) != std::string::npos) {
            return std::unexpected(ec::invalid_parameter);
        }
        seen.push_back(section);
        pos += 2;
        switch (section) {
            case 'O':
            case 'G': {
                // The SID runs up to the character before the next colon, which starts the next
                // section: in "O:BAG:SY" the owner is "BA" and pos stops at the G.
                std::size_t end = text.find(':', pos);
                end = end == std::string_view::npos ? text.size() : end - 1;
                if (end < pos || !is_sid_or_alias(text.substr(pos, end - pos))) {
                    return std::unexpected(error_invalid_sid);
                }
                pos = end;
                break;
            }
            case 'D': {
                control |= se_dacl_present;
                // Flags come before the first ACE: AI and AR are accepted and ignored, and P sets
                // protected; the loop stops at '(' or at the next section.
                while (pos < text.size() && text[pos] != '(' && !is_section_start(text, pos)) {
                    std::string_view const rest = text.substr(pos);
                    if (rest.starts_with("AI") || rest.starts_with("AR")) {
                        pos += 2;
                    } else if (rest.starts_with("P")) {
                        control |= se_dacl_protected;
                        pos += 1;
                    } else {
                        return std::unexpected(ec::invalid_parameter);
                    }
                }
                while (pos < text.size() && text[pos] == '(') {
                    std::size_t const close = text.find(')', pos);
                    // Each ACE is the text between a '(' and the next ')'; a missing ')' or a
                    // malformed ACE is error_invalid_acl.
                    if (close == std::string_view::npos || !is_ace(text.substr(pos + 1, close - pos - 1))) {
                        return std::unexpected(error_invalid_acl);
                    }
                    pos = close + 1;
                }
                break;
            }
            default:  // a SACL ("S:") is not modelled
                return std::unexpected(ec::invalid_parameter);
        }
    }
    return control;
}

// Any NUL or non-ASCII unit is refused, so the narrowed string has the same length as the input.
std::optional<std::string> ascii_of(std::u16string_view text) {
    std::string ascii;
    ascii.reserve(text.size());
    for (char16_t const unit : text) {
        if (unit == 0 || unit > 0x7F) {
            return std::nullopt;
        }
        ascii.push_back(static_cast<char>(unit));
    }
    return ascii;
}

// Records the code with set_last_error and returns false, the BOOL failure result of the simulated
// calls.
bool fail(std::uint32_t code) {
    set_last_error(code);
    return false;
}

}  // namespace

// Answers only for a live descriptor block, whichever SimSecurity made it; a freed pointer or a
// SID text block gives nullopt. The SDDL is copied from after the header using the stored length.
std::optional<std::string> descriptor_sddl(void const* descriptor) {
    LocalHeap& heap = local_heap();
    std::lock_guard lock(heap.mutex);
    auto const it = heap.blocks.find(descriptor);
    if (it == heap.blocks.end() || it->second.kind != BlockKind::descriptor) {
        return std::nullopt;
    }
    DescriptorHeader header{};
    std::memcpy(&header, descriptor, sizeof header);
    return std::string(static_cast<char const*>(descriptor) + sizeof header, header.sddl_length);
}

std::optional<std::vector<std::uint8_t>> sid_from_text(std::u16string_view text) {
    auto const ascii = ascii_of(text);
    if (!ascii) {
        return std::nullopt;
    }
    return parse_sid_text(*ascii);
}

// Frees every block this instance handed out that was not passed to LocalFree, so a test's
// leftovers go with its scene; blocks of other instances stay.
SimSecurity::~SimSecurity() {
    LocalHeap& heap = local_heap();
    std::lock_guard lock(heap.mutex);
    for (auto it = heap.blocks.begin(); it != heap.blocks.end();) {
        if (it->second.owner == this) {
            std::free(const_cast<void*>(it->first));
            it = heap.blocks.erase(it);
        } else {
            ++it;
        }
    }
}

void SimSecurity::set_user_sid(std::u16string text) {
    std::lock_guard lock(mutex_);
    user_sid_ = std::move(text);
}

std::u16string SimSecurity::user_sid() const {
    std::lock_guard lock(mutex_);
    return user_sid_;
}

std::size_t SimSecurity::local_allocations() const {
    LocalHeap& heap = local_heap();
    std::lock_guard lock(heap.mutex);
    std::size_t count = 0;
    for (auto const& [memory, block] : heap.blocks) {
        count += block.owner == this ? 1 : 0;
    }
    return count;
}

std::size_t SimSecurity::open_tokens() const {
    std::lock_guard lock(mutex_);
    return tokens_.size();
}

// Reads user_sid_ without taking mutex_, because both callers, GetTokenInformation and
// ConvertSidToStringSidW, already hold it.
std::vector<std::uint8_t> SimSecurity::user_sid_binary() const {
    if (auto sid = sid_from_text(user_sid_)) {
        return *sid;
    }
    // A text that is no SID: a stand-in of the same shape, S-1-5-21-0-0-0-1001.
    return *parse_sid_text("S-1-5-21-0-0-0-1001");
}

// The invalid handle value serves as the current-process pseudo handle: OpenProcessToken accepts
// only it, and CloseHandle treats closing it as success.
platform::Handle SimSecurity::GetCurrentProcess() {
    return platform::invalid_handle_value;
}

std::int32_t SimSecurity::OpenProcessToken(platform::Handle process, std::uint32_t desiredAccess,
                                           platform::Handle* token) {
    if (auto const code = faults_.take(Call::OpenProcessToken)) {
        return fail(*code);
    }
    if (process != platform::invalid_handle_value) {
        return fail(ec::invalid_handle);
    }
    if (token == nullptr) {
        return fail(error_noaccess);
    }
    std::lock_guard lock(mutex_);
    // Each token takes the next value, four apart, and keeps the access it was opened with, which
    // GetTokenInformation checks for token_query.
    std::uintptr_t const value = next_token_;
    next_token_ += 4;
    tokens_.emplace(value, desiredAccess);
    *token = reinterpret_cast<platform::Handle>(value);
    return true;
}

std::int32_t SimSecurity::GetTokenInformation(platform::Handle token, std::uint32_t informationClass,
                                              void* information, std::uint32_t informationLength,
                                              std::uint32_t* returnLength) {
    if (auto const code = faults_.take(Call::GetTokenInformation)) {
        return fail(*code);
    }
    std::lock_guard lock(mutex_);
    auto const it = tokens_.find(reinterpret_cast<std::uintptr_t>(token));
    if (it == tokens_.end()) {
        return fail(ec::invalid_handle);
    }
    if ((it->second & platform::token_query) == 0) {
        return fail(ec::access_denied);
    }
    if (informationClass != platform::token_information_class_token_user) {
        return fail(ec::invalid_parameter);
    }
    if (returnLength == nullptr) {
        return fail(error_noaccess);
    }
    std::vector<std::uint8_t> const sid = user_sid_binary();
    // The result is a TokenUser followed directly by the binary SID, with Sid pointing into the
    // caller's buffer at that offset. The needed size is stored before the buffer check, so a
    // first call without a buffer learns it and fails with insufficient_buffer.
    std::uint32_t const needed = static_cast<std::uint32_t>(sizeof(platform::TokenUser) + sid.size());
    *returnLength = needed;
    if (information == nullptr || informationLength < needed) {
        return fail(ec::insufficient_buffer);
    }
    auto* const bytes = static_cast<std::uint8_t*>(information);
    platform::TokenUser user{};
    user.User.Sid = bytes + sizeof(platform::TokenUser);
    user.User.Attributes = 0;
    std::memcpy(bytes, &user, sizeof user);
    std::memcpy(bytes + sizeof user, sid.data(), sid.size());
    return true;
}

std::int32_t SimSecurity::ConvertSidToStringSidW(void* sid, char16_t** stringSid) {
    if (auto const code = faults_.take(Call::ConvertSidToStringSidW)) {
        return fail(*code);
    }
    if (stringSid == nullptr) {
        return fail(ec::invalid_parameter);
    }
    auto const* const bytes = static_cast<std::uint8_t const*>(sid);
    // Only revision 1 with at most 15 sub-authorities is accepted; the length is then 8 + 4 *
    // count bytes, 12 for S-1-5-18.
    if (bytes == nullptr || bytes[0] != 1 || bytes[1] > max_sub_authorities) {
        return fail(error_invalid_sid);
    }
    std::size_t const length = 8 + 4 * std::size_t{bytes[1]};
    std::u16string text;
    {
        std::lock_guard lock(mutex_);
        std::vector<std::uint8_t> const user = user_sid_binary();
        // A SID equal to the configured user's binary form returns the configured text as it was
        // set, even when that text does not parse as a SID; any other SID is formatted from its
        // bytes.
        text = user.size() == length && std::memcmp(user.data(), bytes, length) == 0 ? user_sid_
                                                                                     : format_sid(bytes);
    }
    // The string is a heap block of kind text, freed by LocalFree or by this instance's
    // destructor.
    void* const block = allocate_block(this, BlockKind::text, (text.size() + 1) * sizeof(char16_t));
    if (block == nullptr) {
        return fail(ec::not_enough_memory);
    }
    std::memcpy(block, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    *stringSid = static_cast<char16_t*>(block);
    return true;
}

std::int32_t SimSecurity::ConvertStringSecurityDescriptorToSecurityDescriptorW(
    char16_t const* stringSecurityDescriptor, std::uint32_t revision, void** securityDescriptor,
    std::uint32_t* securityDescriptorSize) {
    if (auto const code = faults_.take(Call::ConvertStringSecurityDescriptorToSecurityDescriptorW)) {
        return fail(*code);
    }
    if (stringSecurityDescriptor == nullptr || securityDescriptor == nullptr) {
        return fail(ec::invalid_parameter);
    }
    if (revision != platform::sddl_revision_1) {
        return fail(error_unknown_revision);
    }
    auto const sddl = ascii_of(stringSecurityDescriptor);
    if (!sddl) {
        return fail(ec::invalid_parameter);
    }
    auto const control = check_sddl(*sddl);
    if (!control) {
        return fail(control.error());
    }
    // One block holds the header, the SDDL and its NUL, and the size reported is all of it: 16 + 8
    // + 1 = 25 for "O:BAG:SY".
    std::size_t const size = sizeof(DescriptorHeader) + sddl->size() + 1;
    void* const block = allocate_block(this, BlockKind::descriptor, size);
    if (block == nullptr) {
        return fail(ec::not_enough_memory);
    }
    DescriptorHeader const header{1, 0, *control, descriptor_magic, static_cast<std::uint32_t>(sddl->size()),
                                  0};
    std::memcpy(block, &header, sizeof header);
    std::memcpy(static_cast<char*>(block) + sizeof header, sddl->c_str(), sddl->size() + 1);
    *securityDescriptor = block;
    if (securityDescriptorSize != nullptr) {
        *securityDescriptorSize = static_cast<std::uint32_t>(size);
    }
    return true;
}

// Frees any block in the shared table, whoever made it; as with the Windows call, it returns null
// on success and the pointer itself on failure, with the last error set.
void* SimSecurity::LocalFree(void* memory) {
    if (auto const code = faults_.take(Call::LocalFree)) {
        set_last_error(*code);
        return memory;
    }
    if (memory == nullptr) {
        return nullptr;
    }
    LocalHeap& heap = local_heap();
    std::lock_guard lock(heap.mutex);
    if (heap.blocks.erase(memory) == 0) {
        set_last_error(ec::invalid_handle);
        return memory;
    }
    std::free(memory);
    return nullptr;
}

std::int32_t SimSecurity::CloseHandle(platform::Handle object) {
    if (auto const code = faults_.take(Call::CloseHandle)) {
        return fail(*code);
    }
    if (object == platform::invalid_handle_value) {
        return true;  // the process pseudo handle
    }
    std::lock_guard lock(mutex_);
    // Only token handles can be closed here; an unknown or already closed value sets
    // invalid_handle.
    if (tokens_.erase(reinterpret_cast<std::uintptr_t>(object)) == 0) {
        return fail(ec::invalid_handle);
    }
    return true;
}

}  // namespace norv::sim
