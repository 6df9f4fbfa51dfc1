// LZF decompression into an output of the size the file declares. A back-reference before
// the start of the output is refused instead of reading outside it.

export function lzfDecompress(input: Uint8Array, outputBytes: number): Uint8Array {
  const output = new Uint8Array(outputBytes);
  let ip = 0;
  let op = 0;
  while (ip < input.length) {
    const ctrl = input[ip++];
    if (ctrl < 32) {
      const length = ctrl + 1;
      if (op + length > outputBytes || ip + length > input.length) throw new Error("Invalid LZF data.");
      output.set(input.subarray(ip, ip + length), op);
      ip += length;
      op += length;
      continue;
    }
    let length = ctrl >> 5;
    let ref = op - ((ctrl & 0x1f) << 8) - 1;
    if (length === 7) {
      if (ip >= input.length) throw new Error("Invalid LZF data.");
      length += input[ip++];
    }
    if (ip >= input.length) throw new Error("Invalid LZF data.");
    ref -= input[ip++];
    length += 2;
    if (ref < 0) throw new Error("Invalid LZF back-reference.");
    if (op + length > outputBytes) throw new Error("Invalid LZF data.");
    for (let i = 0; i < length; i += 1) output[op++] = output[ref++];
  }
  if (op !== outputBytes) throw new Error("Invalid LZF data.");
  return output;
}

// The most output LZF can make of `compressedBytes`: a three-byte back-reference yields at
// most 264 bytes.
export const LZF_MAX_EXPANSION = 88;
