// The log drawer of the Main View: the newest entry when collapsed; rows with repeats folded,
// filters and a detail with copy when expanded.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { Button, Tag } from "@carbon/react";
import { ChevronDown, ChevronUp, Copy } from "@carbon/icons-react";
import { StateIcon, severityTone } from "./StateMark";
import { store, useShell } from "./useShell";
import { consoleRows, entryText, looksLikeAddress, severityCounts, type ConsoleEntry, type ConsoleFilter } from "./shellRules";
import { t } from "../../platform/runtime/texts";

const FILTERS: ConsoleFilter[] = ["all", "normal", "warning", "error"];

// Within this many pixels of the top the list follows the newest entry.
const STICK_TO_TOP_PX = 24;

function Detail({ entry }: { entry: ConsoleEntry }) {
  const [copy, setCopy] = useState<"idle" | "copied" | "failed">("idle");
  // The vehicle as its card names it; a title that is only an address says nothing more.
  const cardTitle = useShell((s) => (entry.vehicleKey ? s.fleet.find((c) => c.id === entry.vehicleKey)?.title ?? null : null));
  const vehicle = cardTitle && !looksLikeAddress(cardTitle) ? cardTitle : null;
  return (
    <div className="gcs-console__detail" data-testid="log-detail">
      <strong>{entry.title || entry.message}</strong> <span>{entry.timestamp}</span> <span>{t(`shell.console.filters.${entry.severity === "info" || entry.severity === "success" ? "normal" : entry.severity}`)}</span>
      {vehicle && <span> · {vehicle}</span>}
      {entry.detail && entry.detail !== entry.title && <pre>{entry.detail}</pre>}
      <Button
        kind="tertiary"
        size="sm"
        renderIcon={Copy}
        onClick={() =>
          navigator.clipboard
            .writeText(JSON.stringify(entry, null, 2))
            .then(() => setCopy("copied"), () => setCopy("failed"))
        }
      >
        {copy === "copied" ? t("shell.console.copied") : copy === "failed" ? t("shell.console.copyFailed") : t("shell.console.copy")}
      </Button>
    </div>
  );
}

export function LogConsole() {
  const logs = useShell((s) => s.logs);
  const expanded = useShell((s) => s.consoleExpanded);
  const limit = useShell((s) => s.consoleLogLimit);
  const focused = useShell((s) => s.focusedConsoleLogId);
  const [filter, setFilter] = useState<ConsoleFilter>("all");
  const list = useRef<HTMLUListElement>(null);
  const counts = severityCounts(logs);
  const newest = logs[0];
  const rows = consoleRows(logs, limit, filter);
  const detail = focused ? logs.find((e) => e.id === focused) : undefined;

  useEffect(() => {
    if (!focused || !list.current) return;
    list.current.querySelector(`[data-log="${CSS.escape(focused)}"]`)?.scrollIntoView({ block: "nearest" });
  }, [focused, expanded]);

  // Newer entries arrive at the top: near the top the list stays there; further down the
  // operator's reading position is kept on the first row he sees, which stays where it was
  // on screen. (A full list no longer grows as entries arrive, so its height says nothing.)
  const atTop = useRef(true);
  const anchor = useRef<{ id: string; offsetPx: number } | null>(null);
  const topId = rows[0]?.entry.id;
  const rememberAnchor = (el: HTMLUListElement) => {
    anchor.current = null;
    const top = el.getBoundingClientRect().top;
    for (const row of Array.from(el.children) as HTMLElement[]) {
      const box = row.getBoundingClientRect();
      if (box.bottom <= top) continue;
      anchor.current = { id: row.dataset.log ?? "", offsetPx: box.top - top };
      return;
    }
  };
  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return;
    if (atTop.current && !focused) el.scrollTop = 0;
    else if (!atTop.current && anchor.current) {
      const id = anchor.current.id;
      const row = (Array.from(el.children) as HTMLElement[]).find((child) => child.dataset.log === id);
      if (row) el.scrollTop += row.getBoundingClientRect().top - el.getBoundingClientRect().top - anchor.current.offsetPx;
    }
    rememberAnchor(el);
  }, [topId, rows.length, focused, expanded]);

  return (
    <section className="gcs-console" aria-label={t("shell.console.ariaLabel")} data-expanded={expanded}>
      <div className="gcs-console__bar">
        <strong>{t("shell.console.title")}</strong>
        <span className="gcs-console__newest">
          <span className="gcs-dot" data-severity={newest?.severity ?? "info"} />
          <span data-testid="log-newest">{newest ? entryText(newest) : t("shell.console.empty")}</span>
        </span>
        <span className="gcs-console__counts">
          <Tag size="sm" type={counts.warning > 0 ? "warm-gray" : "gray"} renderIcon={() => <StateIcon tone="warning" />}>
            {t("shell.console.counts.warning", { count: counts.warning })}
          </Tag>
          <Tag size="sm" type={counts.error > 0 ? "red" : "gray"} renderIcon={() => <StateIcon tone="error" />}>
            {t("shell.console.counts.error", { count: counts.error })}
          </Tag>
        </span>
        <Button kind="ghost" size="md" renderIcon={expanded ? ChevronDown : ChevronUp} onClick={() => store().toggleConsole()}>
          {expanded ? t("shell.console.collapse") : t("shell.console.expand")}
        </Button>
      </div>
      {expanded && (
        <div className="gcs-console__body">
          <div className="gcs-console__filters" role="group" aria-label={t("shell.console.filters.ariaLabel")}>
            {FILTERS.map((f) => (
              <Button key={f} kind={f === filter ? "secondary" : "ghost"} size="sm" onClick={() => setFilter(f)}>
                {t(`shell.console.filters.${f}`)}
              </Button>
            ))}
          </div>
          {rows.length === 0 && <p className="gcs-console__empty">{t("shell.console.empty")}</p>}
          <ul
            className="gcs-console__rows"
            ref={list}
            data-testid="log-rows"
            onScroll={(event) => {
              atTop.current = event.currentTarget.scrollTop <= STICK_TO_TOP_PX;
              rememberAnchor(event.currentTarget);
            }}
          >
            {rows.map((row) => (
              <li key={row.entry.id} data-log={row.entry.id} data-count={row.count} onClick={() => store().setFocusedConsoleLogId(row.entry.id)}>
                <span>{row.entry.timestamp}</span>
                <StateIcon tone={severityTone(row.entry.severity)} />
                <span>{t(`shell.console.filters.${row.entry.severity === "info" || row.entry.severity === "success" ? "normal" : row.entry.severity}`)}</span>
                <span>{entryText(row.entry)}</span>
                {row.count > 1 && <span data-testid="log-repeat">x{row.count}</span>}
              </li>
            ))}
          </ul>
          {detail && <Detail entry={detail} />}
        </div>
      )}
    </section>
  );
}
