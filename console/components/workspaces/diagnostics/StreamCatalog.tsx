// The stream catalog: every stream of the endpoint in scope, how it is received, and the one
// action each row offers (inspect, or stop a subscribed stream).
import { Button } from "@carbon/react";
import { useState } from "react";
import { useTexts } from "../../../platform/runtime/texts";
import {
  DM,
  ageText,
  matchesSearch,
  nextSort,
  publisherText,
  receivedText,
  sortTopics,
  typeText,
  INITIAL_SORT,
  type SortColumn,
  type SortState,
  type TopicRow,
} from "./dataMonitorModel";

export interface StreamCatalogProps {
  rows: TopicRow[] | null;
  connected: boolean;
  listing: boolean;
  selected: string | null;
  isPending(topicName: string): boolean;
  onRefresh(): void;
  onSelect(topicName: string): void;
  onInspect(row: TopicRow): void;
  onStop(row: TopicRow): void;
}

const SKELETON_ROWS = 12;

export function StreamCatalog({ rows, connected, listing, selected, isPending, onRefresh, onSelect, onInspect, onStop }: StreamCatalogProps) {
  const { t } = useTexts();
  const [sort, setSort] = useState<SortState>(INITIAL_SORT);
  const [searching, setSearching] = useState(false);
  const [query, setQuery] = useState("");
  const closeSearch = () => {
    setSearching(false);
    setQuery("");
  };

  const header = (column: SortColumn, key: string) => {
    const current = sort.column === column ? sort.mode : null;
    const aria = current === "asc" ? "ascending" : current === "desc" ? "descending" : current === "group" ? "other" : "none";
    const label = current ? t(`${DM}.sort.${column}.${current}`) : column === "publisher" ? t(`${DM}.sort.publisher.unsorted`) : t(key);
    return (
      <th aria-sort={aria} data-column={column}>
        <Button kind="tertiary" size="sm" type="button" className="dm-sort" title={label} data-sort={current ?? ""} onClick={() => setSort((s) => nextSort(s, column))}>
          {t(key)}
        </Button>
      </th>
    );
  };

  const byName = new Map((rows ?? []).map((row) => [row.topic.name, row]));
  const shown = rows ? sortTopics(rows.map((r) => r.topic).filter((topic) => matchesSearch(topic, query)), sort) : [];

  return (
    <section className="dm-column dm-catalog" aria-label={t(`${DM}.catalog.heading`)}>
      <header className="dm-column__header">
        <h3>{t(`${DM}.catalog.heading`)}</h3>
        {rows && <span className="dm-count">{t(`${DM}.catalog.count`, { count: rows.length })}</span>}
        <div className="dm-tools">
          <Button kind="tertiary" size="sm" type="button" className="dm-refresh" disabled={listing || !connected} onClick={onRefresh}>
            {t(`${DM}.catalog.refresh`)}
          </Button>
          {searching ? (
            <>
              <input
                className="cds--text-input cds--text-input--sm dm-search"
                type="search"
                autoFocus
                value={query}
                placeholder={t(`${DM}.catalog.search`)}
                aria-label={t(`${DM}.catalog.search`)}
                onChange={(e) => setQuery(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Escape") closeSearch();
                }}
              />
              <Button kind="tertiary" size="sm" type="button" className="dm-search-close" onClick={closeSearch}>
                {t(`${DM}.catalog.searchClose`)}
              </Button>
            </>
          ) : (
            <Button kind="tertiary" size="sm" type="button" className="dm-search-open" onClick={() => setSearching(true)}>
              {t(`${DM}.catalog.search`)}
            </Button>
          )}
        </div>
      </header>
      {!rows && !connected && (
        <div className="dm-notice" data-testid="dm-offline">
          <strong>{t(`${DM}.catalog.offline.title`)}</strong>
          <p>{t(`${DM}.catalog.offline.copy`)}</p>
        </div>
      )}
      {(rows || connected) && (
        <table className="cds--data-table cds--data-table--sm dm-table">
          <thead>
            <tr>
              {header("publisher", `${DM}.table.publisher`)}
              {header("name", `${DM}.table.topic`)}
              {header("typeName", `${DM}.table.type`)}
              <th>{t("streamDiagnostics.state")}</th>
              <th>{t("streamDiagnostics.count")}</th>
              <th>{t("streamDiagnostics.age")}</th>
              <th>{t(`${DM}.table.action`)}</th>
            </tr>
          </thead>
          <tbody aria-busy={!rows || undefined} aria-label={rows ? undefined : t(`${DM}.catalog.waiting.title`)}>
            {!rows &&
              Array.from({ length: SKELETON_ROWS }, (_, i) => (
                <tr key={i} className="dm-skeleton">
                  <td colSpan={7} />
                </tr>
              ))}
            {shown.map(({ topic, groupStart }) => {
              const row = byName.get(topic.name)!;
              const pending = isPending(topic.name) || row.state === "pending";
              const stoppable = row.subscribed;
              return (
                <tr
                  key={topic.name}
                  data-topic={topic.name}
                  data-state={row.state}
                  data-group-start={groupStart || undefined}
                  aria-selected={selected === topic.name}
                  onClick={() => onSelect(topic.name)}
                >
                  <td className="dm-publisher">{publisherText(topic, t)}</td>
                  <td className="dm-topic">{topic.name}</td>
                  <td className="dm-type">{typeText(topic, t)}</td>
                  <td className="dm-state">{t(`streamDiagnostics.states.${row.state}`)}</td>
                  <td className="dm-received">{receivedText(row)}</td>
                  <td className="dm-age">{ageText(row)}</td>
                  <td>
                    <Button kind="tertiary" size="sm"
                      type="button"
                      className={stoppable ? "dm-stop" : "dm-inspect"}
                      disabled={!connected || pending}
                      onClick={(event) => {
                        event.stopPropagation();
                        if (stoppable) onStop(row);
                        else onInspect(row);
                      }}
                    >
                      {stoppable ? t(`${DM}.actions.stop`) : t(`${DM}.actions.inspect`)}
                    </Button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
    </section>
  );
}
