#pragma once

// A structural check of the framework's binary value-tree encoding, made before the framework
// parses it. The framework's reader trusts the counts it reads: a damaged or hostile chunk can make
// it allocate gigabytes, loop for billions of empty reads or recurse until the stack runs out. And
// even an honest encoding costs it more than linear time: every property is added by a search
// through the properties before it, and every new name is inserted into the framework's sorted,
// process-wide pool of names, so a few megabytes of distinct names keep it busy for minutes.
// This walk checks every count against the bytes that are really there and against the limits
// given, bounds the nesting and takes time linear in the size of the data; a count over a limit is
// refused as soon as it is read.
//
// Thread safety: a pure function.

#include <cstddef>
#include <cstdint>

namespace tk
{

/** How much a tree may hold. Elements of array values count as nodes, and an array may hold as
    many elements as a node may hold children. */
struct TreeLimits
{
    int64_t propertiesPerNode = 0;
    int64_t childrenPerNode = 0;
    int64_t nodes = 0;      // all nodes together, the root and array elements included
    int64_t properties = 0; // all properties of all nodes together
};

/** True when `data` starts with a complete, well-formed value tree within `limits` (trailing bytes
    are allowed). */
bool isReadableValueTree(const void* data, size_t size, const TreeLimits& limits) noexcept;

} // namespace tk
