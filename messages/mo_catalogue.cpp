/*
 * Finds translations in a compiled gettext catalogue in memory, without copying it: the bytes must
 * outlive the object and the texts it returns. The constructor checks the header and that both
 * tables lie inside the data; a refused catalogue has no entries, so each lookup finds nothing. A
 * lookup searches the originals by halves and takes the translation at the same index.
 */
#include "mo_catalogue.h"


namespace messages {

namespace {
constexpr std::uint32_t mo_magic = 0x950412DEu;
}  // namespace

Mo_Catalogue::Mo_Catalogue(const void* bytes, std::size_t size)
    : bytes_(static_cast<const unsigned char*>(bytes)), size_(bytes ? size : 0)
{
    if (size_ < 20 || word(0) != mo_magic || (word(4) >> 16) != 0) {
        size_ = 0;
        return;
    }
    count_ = word(8);
    originals_ = word(12);
    translations_ = word(16);
    const auto table_fits = [&](std::uint32_t offset) {
        // Dividing the room left avoids a product that could overflow: with 100 bytes and a table
        // at 28, up to 9 descriptors of 8 bytes fit.
        return offset <= size_ && count_ <= (size_ - offset) / 8;
    };
    if (!table_fits(originals_) || !table_fits(translations_))
        count_ = 0;
}

std::uint32_t Mo_Catalogue::word(std::size_t offset) const
{
    if (offset + 4 > size_)
        return 0;
    const unsigned char* at = bytes_ + offset;
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

std::string_view Mo_Catalogue::entry(std::uint32_t table_offset, std::uint32_t index) const
{
    const std::size_t descriptor = table_offset + static_cast<std::size_t>(index) * 8;
    const std::uint32_t length = word(descriptor);
    const std::uint32_t offset = word(descriptor + 4);
    // Each string is followed by a NUL in the file.
    if (offset > size_ || length >= size_ - offset || bytes_[offset + length] != '\0')
        return {};
    return {reinterpret_cast<const char*>(bytes_ + offset), length};
}

const char* Mo_Catalogue::find(const char* english) const
{
    const std::string_view wanted(english);
    // msgfmt writes the originals sorted by their bytes.
    std::uint32_t low = 0;
    std::uint32_t high = count_;
    while (low < high) {
        const std::uint32_t middle = low + (high - low) / 2;
        const std::string_view original = entry(originals_, middle);
        const int order = original.compare(wanted);
        if (order == 0) {
            const std::string_view translation = entry(translations_, middle);
            // An empty or unreadable translation counts as none. The pointer can serve as a C
            // string because entry() has checked the NUL after it.
            return translation.empty() ? nullptr : translation.data();
        }
        if (order < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return nullptr;
}

}  // namespace messages
