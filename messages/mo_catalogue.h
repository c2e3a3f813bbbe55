// A compiled catalogue as msgfmt writes it (a .mo file): where the system has no gettext of
// its own (Windows), the program carries the catalogue of each language and looks texts up in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace messages {

class Mo_Catalogue {
public:
    // bytes: the whole file, which must outlive the catalogue. Bytes that are not a
    // little-endian .mo file make an empty catalogue.
    Mo_Catalogue(const void* bytes, std::size_t size);

    // The translation of english; none (nullptr) where the catalogue has none.
    const char* find(const char* english) const;

    std::uint32_t size() const { return count_; }

private:
    std::uint32_t word(std::size_t offset) const;
    // The string of the table at table_offset's entry index, or empty where it does not fit.
    std::string_view entry(std::uint32_t table_offset, std::uint32_t index) const;

    const unsigned char* bytes_ = nullptr;
    std::size_t size_ = 0;
    std::uint32_t count_ = 0;
    std::uint32_t originals_ = 0;
    std::uint32_t translations_ = 0;
};

}  // namespace messages
