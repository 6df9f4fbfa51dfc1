// A decoded message as a tree: containers show their size and open on demand (the first
// level starts open); every node carries its path ("root/…", keys escaped as in a JSON
// pointer) so a row can be found again after the next sample.
import { Button } from "@carbon/react";
import { useState } from "react";
import { childPath } from "./dataMonitorModel";

function leafText(value: unknown): string {
  if (value === null) return "null";
  if (typeof value === "string") return JSON.stringify(value);
  return String(value);
}

function Node({ name, value, path, depth }: { name: string; value: unknown; path: string; depth: number }) {
  const container = typeof value === "object" && value !== null;
  const [open, setOpen] = useState(depth <= 1);
  if (!container) {
    return (
      <li className="dm-tree__leaf" data-path={path}>
        <span className="dm-tree__key">{name}</span>: <span className="dm-tree__value">{leafText(value)}</span>
      </li>
    );
  }
  const entries: [string | number, unknown][] = Array.isArray(value) ? value.map((v, i) => [i, v]) : Object.entries(value as object);
  const size = Array.isArray(value) ? `[${entries.length}]` : `{${entries.length}}`;
  return (
    <li className="dm-tree__node" data-path={path}>
      <Button kind="tertiary" size="sm" type="button" className="dm-tree__toggle" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <span className="dm-tree__key">{name}</span> <span className="dm-tree__size">{size}</span>
      </Button>
      {open && (
        <ul>
          {entries.map(([key, child]) => (
            <Node key={String(key)} name={String(key)} value={child} path={childPath(path, key)} depth={depth + 1} />
          ))}
        </ul>
      )}
    </li>
  );
}

export function JsonTree({ label, value }: { label: string; value: unknown }) {
  return (
    <ul className="dm-tree" aria-label={label}>
      <Node name={label} value={value} path="root" depth={0} />
    </ul>
  );
}
