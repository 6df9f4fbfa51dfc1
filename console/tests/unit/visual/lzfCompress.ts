// LZF compression for test files: greedy back-references over a small hash table.

export function lzfCompress(input: Uint8Array): Uint8Array {
  const out: number[] = [];
  const table = new Map<number, number>();
  let literalStart = 0;
  let ip = 0;
  const flushLiterals = (end: number) => {
    let at = literalStart;
    while (at < end) {
      const length = Math.min(32, end - at);
      out.push(length - 1);
      for (let i = 0; i < length; i += 1) out.push(input[at + i]);
      at += length;
    }
  };
  while (ip + 2 < input.length) {
    const hash = (input[ip] << 16) | (input[ip + 1] << 8) | input[ip + 2];
    const candidate = table.get(hash);
    table.set(hash, ip);
    const offset = candidate === undefined ? 0 : ip - candidate - 1;
    if (candidate !== undefined && offset < 8192) {
      let length = 3;
      while (length < 264 && ip + length < input.length && input[candidate + length] === input[ip + length]) length += 1;
      flushLiterals(ip);
      const code = length - 2;
      if (code < 7) out.push((code << 5) | (offset >> 8), offset & 0xff);
      else out.push((7 << 5) | (offset >> 8), code - 7, offset & 0xff);
      ip += length;
      literalStart = ip;
      continue;
    }
    ip += 1;
  }
  flushLiterals(input.length);
  return Uint8Array.from(out);
}
