export function AppShell() {
  return <main data-startup="running" />;
}
