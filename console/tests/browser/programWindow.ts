// Keeps the program's own desktop windows iconified on the test's private Xvfb. The program
// always opens its window, which loads the console too; once a vehicle is connected that copy
// draws its 3-D scene every frame in software, beside the Chromium page the cases drive. Nothing
// a case checks is in that window, so it is unmapped the moment it appears: GTK takes an unmap
// it did not ask for as an iconify, and WebKit stops drawing a page nobody can see.
//
// A small X11 client over the display's own socket: no window manager, no extra tools.

import { createConnection, type Socket } from "node:net";

const MAP_NOTIFY = 19;
const SUBSTRUCTURE_NOTIFY_MASK = 1 << 19;
const CW_EVENT_MASK = 1 << 11;
const pad4 = (n: number) => (4 - (n % 4)) % 4;

function request(opcode: number, words: number[]): Buffer {
  const buffer = Buffer.alloc(4 + words.length * 4);
  buffer[0] = opcode;
  buffer.writeUInt16LE(1 + words.length, 2);
  words.forEach((word, i) => buffer.writeUInt32LE(word >>> 0, 4 + i * 4));
  return buffer;
}

// Resolves once the server has taken the watch on its root window, so a window the program
// maps later is never missed; `close()` ends the connection.
export function iconifyProgramWindows(display: string): Promise<{ close(): void }> {
  return new Promise((resolve, reject) => {
    const socket: Socket = createConnection(`/tmp/.X11-unix/X${display}`);
    let pending = Buffer.alloc(0);
    let ready = false;
    const setup = Buffer.alloc(12);
    setup.write("l", 0); // little-endian
    setup.writeUInt16LE(11, 2);
    socket.once("connect", () => socket.write(setup));
    socket.on("error", reject);
    socket.on("data", (chunk: Buffer) => {
      pending = Buffer.concat([pending, chunk]);
      if (!ready) {
        if (pending.length < 8) return;
        const length = 8 + pending.readUInt16LE(6) * 4;
        if (pending.length < length) return;
        if (pending[0] !== 1) return reject(new Error(`Xvfb refused the connection: ${pending.toString("latin1", 8, length)}`));
        const vendorLength = pending.readUInt16LE(24);
        const formats = pending[29];
        const root = pending.readUInt32LE(40 + vendorLength + pad4(vendorLength) + 8 * formats);
        pending = pending.subarray(length);
        ready = true;
        socket.write(request(2, [root, CW_EVENT_MASK, SUBSTRUCTURE_NOTIFY_MASK]));
        // A reply to a request that has one proves the watch above is in place.
        socket.write(request(43, []));
      }
      // Every reply, error and event this client gets is 32 bytes long.
      while (pending.length >= 32) {
        const code = pending[0] & 0x7f;
        if (code === 1) resolve({ close: () => socket.destroy() });
        // Pop-ups and menus set override-redirect; only top-level windows are iconified.
        if (code === MAP_NOTIFY && pending[12] === 0) socket.write(request(10, [pending.readUInt32LE(8)]));
        pending = pending.subarray(32);
      }
    });
  });
}
