// The frame of every screen after the first-run wizard: the icon bar on the left edge and the
// routed screen beside it.
import type { ComponentChildren, JSX } from "preact";
import { DocumentsIcon, FolderOpenIcon, GearIcon, HouseIcon, PieChartIcon } from "./kit/icons";
import { Tooltip } from "./kit/Tooltip";
import { Link } from "./router";

interface Entry {
  name: string;
  href: string;
  icon: (props: { class?: string; size?: number }) => JSX.Element;
}

export const kTopEntries: Entry[] = [
  { name: "Dashboard", href: "/", icon: HouseIcon },
  { name: "Documents", href: "/documents", icon: FolderOpenIcon },
  { name: "Projects", href: "/projects", icon: DocumentsIcon },
  { name: "Agents", href: "/agents", icon: PieChartIcon },
];
export const kSettingsEntry: Entry = { name: "Settings", href: "/settings", icon: GearIcon };

function BarEntry({ entry }: { entry: Entry }) {
  const Icon = entry.icon;
  return (
    <Tooltip label={entry.name}>
      <Link href={entry.href} class="bar-link">
        <Icon class="bar-icon" size={20} />
        <span class="sr-only">{entry.name}</span>
      </Link>
    </Tooltip>
  );
}

export function AppLayout({ children }: { children: ComponentChildren }) {
  return (
    <div class="layout">
      <aside class="icon-bar" aria-label="Main">
        <nav class="bar-top">
          <img src="/brain.png" alt="Zorv" class="bar-logo" width={40} height={40} />
          {kTopEntries.map((entry) => (
            <BarEntry entry={entry} />
          ))}
        </nav>
        <nav class="bar-bottom">
          <BarEntry entry={kSettingsEntry} />
        </nav>
      </aside>
      <main class="content">
        <div class="container">{children}</div>
      </main>
    </div>
  );
}
