// Writes the console's vehicle models (assets/models/*.glb) from simple solids: boxes and
// cylinders with flat-shaded caps, meshopt-compressed. Run from console/:
//   node tools/make-vehicle-models.mjs
// Models are y-up with the nose along -z (quadcopters) or +x (rover), as the scene's
// placement transforms expect; the small UAV comes in three levels of detail.
import { Document, NodeIO } from "@gltf-transform/core";
import { EXTMeshoptCompression, KHRMeshQuantization } from "@gltf-transform/extensions";
import { meshopt } from "@gltf-transform/functions";
import { MeshoptEncoder } from "meshoptimizer";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const outDir = join(here, "..", "assets", "models");

// A solid: positions, normals, indices, as plain arrays.
function solid() {
  return { p: [], n: [], i: [] };
}

function addQuad(s, a, b, c, d, normal) {
  const base = s.p.length / 3;
  for (const v of [a, b, c, d]) {
    s.p.push(...v);
    s.n.push(...normal);
  }
  s.i.push(base, base + 1, base + 2, base, base + 2, base + 3);
}

// An axis-aligned box, subdivided `div` times per side so finer levels carry more triangles.
function box(s, [cx, cy, cz], [sx, sy, sz], div = 1) {
  const h = [sx / 2, sy / 2, sz / 2];
  const faces = [
    [0, 1, 2, 1],
    [0, 1, 2, -1],
    [1, 2, 0, 1],
    [1, 2, 0, -1],
    [2, 0, 1, 1],
    [2, 0, 1, -1],
  ];
  for (const [axis, u, v, sign] of faces) {
    const normal = [0, 0, 0];
    normal[axis] = sign;
    for (let a = 0; a < div; a++) {
      for (let b = 0; b < div; b++) {
        const corner = (fa, fb) => {
          const q = [0, 0, 0];
          q[axis] = sign * h[axis];
          q[u] = -h[u] + (2 * h[u] * fa) / div;
          q[v] = -h[v] + (2 * h[v] * fb) / div;
          return [cx + q[0], cy + q[1], cz + q[2]];
        };
        const quad = [corner(a, b), corner(a + 1, b), corner(a + 1, b + 1), corner(a, b + 1)];
        if (sign < 0) quad.reverse();
        addQuad(s, ...quad, normal);
      }
    }
  }
}

// A cylinder along `axis` ("x", "y" or "z") with `seg` sides and `rings` bands.
function cylinder(s, centre, radius, length, axis, seg, rings = 1) {
  const pick = (r, t, along) => {
    const [c0, c1, c2] = centre;
    if (axis === "y") return [c0 + r * Math.cos(t), c1 + along, c2 + r * Math.sin(t)];
    if (axis === "x") return [c0 + along, c1 + r * Math.cos(t), c2 + r * Math.sin(t)];
    return [c0 + r * Math.cos(t), c1 + r * Math.sin(t), c2 + along];
  };
  const dirOf = (t) => {
    const v = pick(1, t, 0);
    return [v[0] - centre[0], v[1] - centre[1], v[2] - centre[2]];
  };
  const axisVec = axis === "y" ? [0, 1, 0] : axis === "x" ? [1, 0, 0] : [0, 0, 1];
  for (let k = 0; k < seg; k++) {
    const t0 = (2 * Math.PI * k) / seg;
    const t1 = (2 * Math.PI * (k + 1)) / seg;
    for (let r = 0; r < rings; r++) {
      const a0 = -length / 2 + (length * r) / rings;
      const a1 = -length / 2 + (length * (r + 1)) / rings;
      const base = s.p.length / 3;
      for (const [t, along] of [[t0, a0], [t1, a0], [t1, a1], [t0, a1]]) {
        s.p.push(...pick(radius, t, along));
        s.n.push(...dirOf(t));
      }
      s.i.push(base, base + 2, base + 1, base, base + 3, base + 2);
    }
    for (const sign of [1, -1]) {
      const base = s.p.length / 3;
      s.p.push(...pick(0, 0, (sign * length) / 2), ...pick(radius, t0, (sign * length) / 2), ...pick(radius, t1, (sign * length) / 2));
      const normal = axisVec.map((x) => x * sign);
      s.n.push(...normal, ...normal, ...normal);
      if (sign > 0) s.i.push(base, base + 2, base + 1);
      else s.i.push(base, base + 1, base + 2);
    }
  }
}

function makeDocument(modelName) {
  const doc = new Document();
  doc.createBuffer();
  const scene = doc.createScene("Scene");
  const root = doc.createNode(modelName);
  scene.addChild(root);
  const materials = new Map();
  const material = (name, rgb, metal = 0.2, rough = 0.6) => {
    if (!materials.has(name)) materials.set(name, doc.createMaterial(name).setBaseColorFactor([...rgb, 1]).setMetallicFactor(metal).setRoughnessFactor(rough));
    return materials.get(name);
  };
  const part = (name, s, mat) => {
    const buffer = doc.getRoot().listBuffers()[0];
    const position = doc.createAccessor().setType("VEC3").setArray(new Float32Array(s.p)).setBuffer(buffer);
    const normal = doc.createAccessor().setType("VEC3").setArray(new Float32Array(s.n.map((x, k) => x))).setBuffer(buffer);
    const vertexCount = s.p.length / 3;
    const indices = doc.createAccessor().setType("SCALAR").setArray(vertexCount > 65535 ? new Uint32Array(s.i) : new Uint16Array(s.i)).setBuffer(buffer);
    const prim = doc.createPrimitive().setAttribute("POSITION", position).setAttribute("NORMAL", normal).setIndices(indices).setMaterial(mat);
    const mesh = doc.createMesh(name).addPrimitive(prim);
    root.addChild(doc.createNode(name).setMesh(mesh));
  };
  return { doc, material, part };
}

function normalise(s) {
  for (let k = 0; k < s.n.length; k += 3) {
    const len = Math.hypot(s.n[k], s.n[k + 1], s.n[k + 2]) || 1;
    s.n[k] /= len;
    s.n[k + 1] /= len;
    s.n[k + 2] /= len;
  }
  return s;
}

// A quadcopter of arm span `span` metres; `detail` scales segments and subdivisions.
function quadcopter(name, span, detail, liftFeet) {
  const { doc, material, part } = makeDocument(name);
  const seg = Math.max(6, Math.round(8 * detail));
  const div = Math.max(1, Math.round(detail));
  const body = solid();
  const bodyH = span * 0.12;
  const feetY = -liftFeet;
  const legH = span * 0.18;
  const bodyY = feetY + legH + bodyH / 2;
  box(body, [0, bodyY, 0], [span * 0.3, bodyH, span * 0.42], div);
  box(body, [0, bodyY + bodyH * 0.75, span * 0.02], [span * 0.18, bodyH * 0.5, span * 0.26], div);
  part("body", normalise(body), material("vantor-body", [0.16, 0.17, 0.19]));
  const nose = solid();
  cylinder(nose, [0, bodyY, -span * 0.22], span * 0.035, span * 0.03, "z", seg, 1);
  part("camera", normalise(nose), material("vantor-lens", [0.05, 0.05, 0.06], 0.6, 0.2));
  const arms = solid();
  const motors = solid();
  const rotors = solid();
  const legs = solid();
  const reach = span / 2;
  for (const [sx, sz] of [[1, 1], [1, -1], [-1, 1], [-1, -1]]) {
    const ex = (sx * reach) / Math.SQRT2;
    const ez = (sz * reach) / Math.SQRT2;
    // Arms: chains of small boxes from the body to the motor, so they follow the diagonal.
    const links = Math.max(3, Math.round(6 * detail));
    for (let k = 0; k < links; k++) {
      const f = (k + 0.5) / links;
      box(arms, [ex * f, bodyY, ez * f], [span * 0.04, span * 0.03, span * 0.04], div);
    }
    cylinder(motors, [ex, bodyY + span * 0.04, ez], span * 0.035, span * 0.06, "y", seg, Math.max(1, div));
    cylinder(rotors, [ex, bodyY + span * 0.08, ez], span * 0.2, span * 0.006, "y", seg * 3, 1);
    box(legs, [ex * 0.45, feetY + legH / 2, ez * 0.45], [span * 0.02, legH, span * 0.02], div);
  }
  part("arms", normalise(arms), material("vantor-arm", [0.22, 0.23, 0.25]));
  part("motors", normalise(motors), material("vantor-motor", [0.35, 0.36, 0.38], 0.7, 0.35));
  part("rotors", normalise(rotors), material("vantor-rotor", [0.7, 0.72, 0.75], 0.1, 0.5));
  part("legs", normalise(legs), material("vantor-arm", [0.22, 0.23, 0.25]));
  return doc;
}

function rover(detail) {
  const { doc, material, part } = makeDocument("vantor-rover");
  const seg = Math.round(16 * detail);
  const div = Math.max(1, Math.round(detail));
  // The origin sits 0.08 m under the wheels; the scene lowers the model by as much.
  const ground = 0.08;
  const wheelR = 0.09;
  const chassis = solid();
  box(chassis, [0, ground + wheelR + 0.06, 0], [0.62, 0.12, 0.4], div);
  box(chassis, [0.05, ground + wheelR + 0.15, 0], [0.36, 0.06, 0.3], div);
  part("chassis", normalise(chassis), material("vantor-body", [0.16, 0.17, 0.19]));
  const wheels = solid();
  for (const x of [-0.22, 0.22]) for (const z of [-0.24, 0.24]) cylinder(wheels, [x, ground + wheelR, z], wheelR, 0.07, "z", seg, Math.max(1, div));
  part("wheels", normalise(wheels), material("vantor-tyre", [0.07, 0.07, 0.08], 0.0, 0.9));
  const sensor = solid();
  cylinder(sensor, [0.12, ground + wheelR + 0.22, 0], 0.05, 0.07, "y", seg, Math.max(1, div));
  box(sensor, [0.3, ground + wheelR + 0.08, 0], [0.03, 0.05, 0.16], div);
  part("lidar", normalise(sensor), material("vantor-lens", [0.05, 0.05, 0.06], 0.6, 0.2));
  return doc;
}

const outputs = [
  ["vantor-quad-s.glb", quadcopter("vantor-quad-s", 0.35, 6, 0.01)],
  ["vantor-quad-s-medium.glb", quadcopter("vantor-quad-s", 0.35, 2.5, 0.01)],
  ["vantor-quad-s-low.glb", quadcopter("vantor-quad-s", 0.35, 1, 0.01)],
  ["vantor-quad-l.glb", quadcopter("vantor-quad-l", 0.7, 6, 0)],
  ["vantor-rover.glb", rover(3)],
];

await MeshoptEncoder.ready;
const io = new NodeIO().registerExtensions([EXTMeshoptCompression, KHRMeshQuantization]).registerDependencies({ "meshopt.encoder": MeshoptEncoder });
mkdirSync(outDir, { recursive: true });
for (const [file, doc] of outputs) {
  await doc.transform(meshopt({ encoder: MeshoptEncoder, level: "medium" }));
  await io.write(join(outDir, file), doc);
  console.log(file);
}
