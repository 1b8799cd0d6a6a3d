#include "plugin/TreeValidation.h"

#include <cstdint>
#include <cstring>

namespace tk
{

namespace
{
constexpr int maxDepth = 32; // our trees are four levels deep; arrays count as levels too

// Value markers of the framework's var encoding.
enum : uint8_t
{
    markerInt = 1,
    markerTrue = 2,
    markerFalse = 3,
    markerDouble = 4,
    markerString = 5,
    markerInt64 = 6,
    markerArray = 7,
    markerBinary = 8,
    markerUndefined = 9,
};

class Reader
{
public:
    Reader(const uint8_t* d, size_t n) noexcept
        : data(d),
          size(n)
    {
    }

    size_t remaining() const noexcept { return size - pos; }

    bool skip(size_t n) noexcept
    {
        if (n > remaining())
            return false;
        pos += n;
        return true;
    }

    bool byte(uint8_t& b) noexcept
    {
        if (remaining() < 1)
            return false;
        b = data[pos++];
        return true;
    }

    /** A zero-terminated string; `empty` tells whether it had no characters. */
    bool string(bool& empty) noexcept
    {
        const void* end = std::memchr(data + pos, 0, remaining());
        if (end == nullptr)
            return false;
        const size_t length = (size_t) (static_cast<const uint8_t*>(end) - (data + pos));
        empty = length == 0;
        pos += length + 1;
        return true;
    }

    /** The framework's compressed int: a size byte (sign in bit 7, 0..4 bytes) and the bytes. */
    bool compressedInt(int64_t& value) noexcept
    {
        uint8_t sizeByte = 0;
        if (! byte(sizeByte))
            return false;
        const int bytes = sizeByte & 0x7f;
        if (bytes > 4 || (size_t) bytes > remaining())
            return false;
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= (uint32_t) data[pos + (size_t) i] << (8 * i);
        pos += (size_t) bytes;
        value = (sizeByte & 0x80) != 0 ? -(int64_t) (int32_t) v : (int64_t) (int32_t) v;
        return true;
    }

private:
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
};

/** What the tree read so far has used of its limits. */
class Budget
{
public:
    explicit Budget(const TreeLimits& l) noexcept
        : limits(l)
    {
    }

    /** One more node (a tree node or an array element). */
    bool takeNode() noexcept { return ++nodes <= limits.nodes; }
    /** A node's property count, taken from the total before any of them is read. */
    bool takeProperties(int64_t count) noexcept
    {
        properties += count;
        return count <= limits.propertiesPerNode && properties <= limits.properties;
    }
    /** A node's child count or an array's element count. */
    bool childCountAllowed(int64_t count) const noexcept
    {
        return count <= limits.childrenPerNode && count <= limits.nodes - nodes;
    }

private:
    const TreeLimits limits;
    int64_t nodes = 0;
    int64_t properties = 0;
};

bool readVar(Reader& in, Budget& budget, int depth) noexcept;

/** A count that claims no more items than the bytes left could hold (each takes one byte or more). */
bool plausibleCount(const Reader& in, int64_t count) noexcept { return count >= 0 && (uint64_t) count <= in.remaining(); }

bool readVar(Reader& in, Budget& budget, int depth) noexcept
{
    int64_t numBytes = 0;
    if (! in.compressedInt(numBytes))
        return false;
    if (numBytes <= 0)
        return true; // an empty var
    if ((uint64_t) numBytes > in.remaining())
        return false;

    // The framework's reader takes fixed sizes for numbers and booleans and the element walk for
    // arrays, whatever the size field says; the size field must agree with them, or the two walks
    // would part ways.
    uint8_t marker = 0;
    in.byte(marker);
    const size_t payload = (size_t) numBytes - 1;
    switch (marker)
    {
        case markerTrue:
        case markerFalse: return payload == 0;
        case markerInt: return payload == 4 && in.skip(4);
        case markerInt64:
        case markerDouble: return payload == 8 && in.skip(8);
        case markerArray:
        {
            if (depth >= maxDepth)
                return false;
            const size_t before = in.remaining();
            int64_t count = 0;
            if (! in.compressedInt(count) || ! plausibleCount(in, count) || ! budget.childCountAllowed(count))
                return false;
            for (int64_t i = 0; i < count; ++i)
                if (! budget.takeNode() || ! readVar(in, budget, depth + 1))
                    return false;
            return before - in.remaining() == payload;
        }
        default: // strings, binary data, undefined and unknown markers: read or skipped by size
            return in.skip(payload);
    }
}

bool readTree(Reader& in, Budget& budget, int depth) noexcept
{
    if (depth > maxDepth || ! budget.takeNode())
        return false;

    bool empty = true;
    if (! in.string(empty) || empty)
        return false;

    int64_t numProperties = 0;
    if (! in.compressedInt(numProperties) || ! plausibleCount(in, numProperties) || ! budget.takeProperties(numProperties))
        return false;
    for (int64_t i = 0; i < numProperties; ++i)
    {
        if (! in.string(empty) || empty)
            return false;
        if (! readVar(in, budget, depth + 1))
            return false;
    }

    int64_t numChildren = 0;
    if (! in.compressedInt(numChildren) || ! plausibleCount(in, numChildren) || ! budget.childCountAllowed(numChildren))
        return false;
    for (int64_t i = 0; i < numChildren; ++i)
        if (! readTree(in, budget, depth + 1))
            return false;
    return true;
}
} // namespace

bool isReadableValueTree(const void* data, size_t size, const TreeLimits& limits) noexcept
{
    if (data == nullptr)
        return false;
    Reader in(static_cast<const uint8_t*>(data), size);
    Budget budget(limits);
    return readTree(in, budget, 0);
}

} // namespace tk
