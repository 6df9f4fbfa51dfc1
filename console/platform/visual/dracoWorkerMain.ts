// The Draco worker's message handler. It is sent to the worker as source text after the
// Draco decoder module, so it must stand alone: no imports and no names from this module.

declare const DracoDecoderModule: (options: { wasmBinary: ArrayBuffer }) => Promise<unknown>;

export function dracoWorkerMain(): void {
  type Draco = {
    [key: string]: any; // eslint-disable-line @typescript-eslint/no-explicit-any
  };
  interface Request {
    bytes: ArrayBuffer;
    wasmUrl: string;
    pointCount: number | null;
    intensityPresent?: string;
  }
  const scope = self as unknown as {
    onmessage: ((event: { data: Request }) => void) | null;
    postMessage: (message: unknown, transfer?: ArrayBuffer[]) => void;
  };
  let loading: Promise<Draco> | null = null;

  const load = (wasmUrl: string): Promise<Draco> => {
    if (!loading) {
      loading = (async () => {
        const response = await fetch(wasmUrl);
        if (!response.ok) throw new Error("Draco decoder load failed (" + response.status + ").");
        const wasmBinary = await response.arrayBuffer();
        const module = (await DracoDecoderModule({ wasmBinary })) as Draco;
        return module;
      })();
      loading.catch(() => {
        loading = null;
      });
    }
    return loading;
  };

  const readFloats = (draco: Draco, decoder: Draco, cloud: Draco, attribute: Draco, points: number, components: number) => {
    const length = points * components;
    const byteLength = length * 4;
    const pointer = draco._malloc(byteLength);
    try {
      if (!decoder.GetAttributeDataArrayForAllPoints(cloud, attribute, draco.DT_FLOAT32, byteLength, pointer)) {
        throw new Error("Failed to decode Draco attribute.");
      }
      const values = new Float32Array(length);
      values.set(new Float32Array(draco.HEAPF32.buffer, pointer, length));
      for (let i = 0; i < length; i += 1) {
        const v = values[i];
        if (!(v > -Infinity && v < Infinity)) throw new Error("Draco attribute contains a non-finite value.");
      }
      return values;
    } finally {
      draco._free(pointer);
    }
  };

  const decode = (draco: Draco, request: Request) => {
    const created: Draco[] = [];
    try {
      const buffer = new draco.DecoderBuffer();
      created.push(buffer);
      const bytes = new Int8Array(request.bytes);
      buffer.Init(bytes, bytes.byteLength);
      const decoder = new draco.Decoder();
      created.push(decoder);
      if (decoder.GetEncodedGeometryType(buffer) !== draco.POINT_CLOUD) throw new Error("Draco payload is not a point cloud.");
      const cloud = new draco.PointCloud();
      created.push(cloud);
      const status = decoder.DecodeBufferToPointCloud(buffer, cloud);
      if (!status.ok() || cloud.ptr === 0) throw new Error("Draco decode failed: " + status.error_msg());
      const points: number = cloud.num_points();
      if (points > 1_000_000 || (request.pointCount !== null && request.pointCount !== undefined && points !== request.pointCount)) {
        throw new Error("Draco point count exceeds limits or disagrees with metadata.");
      }
      const positionId = decoder.GetAttributeId(cloud, draco.POSITION);
      if (positionId < 0) throw new Error("Draco point-cloud attribute is missing.");
      const position = decoder.GetAttribute(cloud, positionId);
      if (position.num_components() !== 3) throw new Error("Invalid Draco attribute layout.");
      const genericId = decoder.GetAttributeId(cloud, draco.GENERIC);
      if (genericId < 0 && request.intensityPresent === "true") throw new Error("Draco point-cloud attribute is missing.");
      const generic = genericId >= 0 ? decoder.GetAttribute(cloud, genericId) : null;
      if (generic && generic.num_components() !== 1) throw new Error("Invalid Draco attribute layout.");
      const positions = readFloats(draco, decoder, cloud, position, points, 3);
      const intensity = generic ? readFloats(draco, decoder, cloud, generic, points, 1) : null;
      if (request.intensityPresent !== undefined && (request.intensityPresent === "true") !== (intensity !== null)) {
        throw new Error("Draco intensity metadata disagrees with payload.");
      }
      return { positions, intensity, pointCount: points };
    } finally {
      for (let i = created.length - 1; i >= 0; i -= 1) draco.destroy(created[i]);
    }
  };

  scope.onmessage = (event) => {
    const request = event.data;
    load(request.wasmUrl)
      .then((draco) => {
        const result = decode(draco, request);
        const transfer = [result.positions.buffer as ArrayBuffer];
        if (result.intensity) transfer.push(result.intensity.buffer as ArrayBuffer);
        scope.postMessage(result, transfer);
      })
      .catch((error: unknown) => {
        scope.postMessage({ error: error instanceof Error ? error.message : String(error) });
      });
  };
}

// The handler as the worker runs it, after the decoder module.
export function dracoWorkerHandlerSource(): string {
  return `\n;(${dracoWorkerMain.toString()})();\n`;
}
