// How an entity and an endpoint are named in lists, the manager and failure texts.

const PRODUCT_NAME = /^(?:vantor|vtor)[._ -]?(uav|ugv)[._ -]?(\d+)$/i;

function squash(value: string): string {
  return value.replace(/^[/\s_-]+/, "").replace(/[\s_-]/g, "").toLowerCase();
}

export interface EntityNaming {
  displayName?: string | null;
  agentType?: string | null;
  agentId?: number | null;
  entityUid?: string | null;
}

export function entityLabel(e: EntityNaming): string {
  const name = (e.displayName ?? "").trim();
  const product = PRODUCT_NAME.exec(name);
  if (product) return `${product[1].toLowerCase()}${product[2]}`;
  const type = (e.agentType ?? "").trim();
  const id = e.agentId ?? 0;
  const typeAndId = `${type}${id}`;
  if (name && !name.startsWith("/") && squash(name) !== squash(typeAndId)) return name;
  if (type && id > 0) return `${type.toLowerCase()}${id}`;
  return name || (e.entityUid ?? "");
}

export interface EndpointNaming {
  displayName?: string | null;
  endpointId?: string | null;
  nodeName?: string | null;
}

export function endpointName(e: EndpointNaming): string {
  if (e.displayName) return e.displayName;
  if (e.endpointId) return `Vantor-${e.endpointId}`;
  if (e.nodeName) return e.nodeName;
  return "TessNet Bridge";
}
