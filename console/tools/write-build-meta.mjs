// Writes "build-meta.json" into a built web folder: the desktop version and web profile the
// gateway checks, and a digest over every built file so two builds can be told apart.
import { createHash } from "node:crypto";
import { readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join, relative } from "node:path";

const [outDir, version, revision] = process.argv.slice(2);
if (!outDir || !version) {
  console.error("usage: write-build-meta.mjs <outDir> <version> [revision]");
  process.exit(2);
}

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? walk(path) : [path];
  });
}

const manifest = createHash("sha256");
for (const file of walk(outDir).filter((f) => !f.endsWith("build-meta.json")).sort()) {
  const rel = relative(outDir, file).split("\\").join("/");
  manifest.update(rel + "\0" + createHash("sha256").update(readFileSync(file)).digest("hex") + "\n");
}
const digest = manifest.digest("hex");
const meta = {
  version,
  webviewProfile: "modern",
  sourceRevision: revision || "unknown",
  buildId: digest.slice(0, 16),
  assetManifestSha256: digest,
};
writeFileSync(join(outDir, "build-meta.json"), JSON.stringify(meta, null, 2) + "\n");
