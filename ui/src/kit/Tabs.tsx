// Tabs of which one is selected at a time; the selection stays while the panels' content changes.
import type { ComponentChildren } from "preact";

export interface Tab {
  key: string;
  title: string;
  panel: ComponentChildren;
}

export function Tabs({ tabs, selected, onSelect }: { tabs: Tab[]; selected: string; onSelect: (key: string) => void }) {
  const current = tabs.find((tab) => tab.key === selected) ?? tabs[0];
  return (
    <div class="tabs">
      <div role="tablist" class="tab-list">
        {tabs.map((tab) => (
          <button
            type="button"
            role="tab"
            id={`tab-${tab.key}`}
            aria-selected={tab === current}
            aria-controls={`panel-${tab.key}`}
            class={`tab${tab === current ? " tab-selected" : ""}`}
            onClick={() => onSelect(tab.key)}
          >
            {tab.title}
          </button>
        ))}
      </div>
      <div role="tabpanel" id={`panel-${current.key}`} aria-labelledby={`tab-${current.key}`} class="tab-panel">
        {current.panel}
      </div>
    </div>
  );
}
