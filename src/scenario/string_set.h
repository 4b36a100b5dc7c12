#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace korvela {

// A set of views into texts that outlive it (identifiers inside a document
// being validated). Open addressing over one array: inserting never allocates
// per element, so walking thousands of widgets stays cheap.
class StringViewSet {
public:
    explicit StringViewSet(size_t expected = 16)
    {
        size_t capacity = 16;
        while (capacity < expected * 2)
            capacity *= 2;
        slots_.resize(capacity);
    }

    // True when text was not yet present (and is now).
    bool insert(std::string_view text)
    {
        if ((size_ + 1) * 2 > slots_.size())
            grow();
        std::string_view& slot = findSlot(slots_, text);
        if (slot.data() != nullptr)
            return false;
        slot = text.data() ? text : std::string_view(kEmpty, 0);
        ++size_;
        return true;
    }

    size_t size() const { return size_; }

private:
    static constexpr char kEmpty[] = "";

    static std::string_view& findSlot(std::vector<std::string_view>& slots, std::string_view text)
    {
        const size_t mask = slots.size() - 1;
        size_t index = std::hash<std::string_view>{}(text) & mask;
        while (slots[index].data() != nullptr && slots[index] != text)
            index = (index + 1) & mask;
        return slots[index];
    }

    void grow()
    {
        std::vector<std::string_view> larger(slots_.size() * 2);
        for (const auto& text : slots_) {
            if (text.data() != nullptr)
                findSlot(larger, text) = text;
        }
        slots_.swap(larger);
    }

    std::vector<std::string_view> slots_;
    size_t size_ = 0;
};

} // namespace korvela
