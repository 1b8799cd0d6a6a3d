#pragma once

// A structural check of the framework's binary value-tree encoding, made before the framework
// parses it. The framework's reader trusts the counts it reads: a damaged or hostile chunk can make
// it allocate gigabytes, loop for billions of empty reads or recurse until the stack runs out.
// This walk checks every count against the bytes that are really there, bounds the nesting and
// takes time linear in the size of the data.
//
// Thread safety: a pure function.

#include <cstddef>

namespace tk
{

/** True when `data` starts with a complete, well-formed value tree (trailing bytes are allowed). */
bool isReadableValueTree(const void* data, size_t size) noexcept;

} // namespace tk
