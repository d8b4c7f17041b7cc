// Outline icons drawn on a 24-unit grid (1.5-unit strokes, round joins), and the few solid ones.
import type { JSX } from "preact";

type IconProps = { class?: string; size?: number };

function Outline({ class: cls, size = 24, children }: IconProps & { children: JSX.Element[] | JSX.Element }) {
  return (
    <svg
      class={cls}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width="1.5"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {children}
    </svg>
  );
}

function Solid({ class: cls, size = 24, children }: IconProps & { children: JSX.Element[] | JSX.Element }) {
  return (
    <svg class={cls} width={size} height={size} viewBox="0 0 24 24" fill="currentColor" aria-hidden="true" focusable="false">
      {children}
    </svg>
  );
}

export const HouseIcon = (p: IconProps) => (
  <Outline {...p}>
    <path d="M3 11.5 12 4l9 7.5" />
    <path d="M5.5 9.5V20h5v-5.5h3V20h5V9.5" />
  </Outline>
);

export const HouseSolidIcon = (p: IconProps) => (
  <Solid {...p}>
    <path d="M11.3 3.3a1 1 0 0 1 1.4 0l8.5 8a1 1 0 0 1-1.4 1.4l-.3-.3V20a1 1 0 0 1-1 1h-3.5a1 1 0 0 1-1-1v-4h-4v4a1 1 0 0 1-1 1H5.5a1 1 0 0 1-1-1v-7.6l-.3.3a1 1 0 0 1-1.4-1.4z" />
  </Solid>
);

export const FolderOpenIcon = (p: IconProps) => (
  <Outline {...p}>
    <path d="M3.5 18.5V6a1.5 1.5 0 0 1 1.5-1.5h4l2 2h6.5A1.5 1.5 0 0 1 19 8v2" />
    <path d="M3.5 18.5 6.2 11a1.5 1.5 0 0 1 1.4-1h12.6a1 1 0 0 1 .9 1.3l-2.4 6.9a1.5 1.5 0 0 1-1.4.8z" />
  </Outline>
);

export const FolderPlusIcon = (p: IconProps) => (
  <Outline {...p}>
    <path d="M3 18V6.5A1.5 1.5 0 0 1 4.5 5h4.2l2 2.2h8.8A1.5 1.5 0 0 1 21 8.7V18a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18z" />
    <path d="M12 10.5v6M9 13.5h6" />
  </Outline>
);

export const DocumentsIcon = (p: IconProps) => (
  <Outline {...p}>
    <path d="M8 7V4.5A1.5 1.5 0 0 1 9.5 3H15l4.5 4.5v9A1.5 1.5 0 0 1 18 18h-2" />
    <path d="M4.5 9A1.5 1.5 0 0 1 6 7.5h5.5L16 12v7.5a1.5 1.5 0 0 1-1.5 1.5H6a1.5 1.5 0 0 1-1.5-1.5z" />
    <path d="M11.5 7.5V12H16" />
  </Outline>
);

export const DocumentIcon = (p: IconProps) => (
  <Outline {...p}>
    <path d="M6 3.5h7.5L18.5 8.5v11a1.5 1.5 0 0 1-1.5 1.5H6a1.5 1.5 0 0 1-1.5-1.5V5A1.5 1.5 0 0 1 6 3.5z" />
    <path d="M13.5 3.5v5h5M8 13h8M8 16.5h5" />
  </Outline>
);

export const PieChartIcon = (p: IconProps) => (
  <Outline {...p}>
    <path d="M10.5 5.1A8 8 0 1 0 19 13.5h-8.5z" />
    <path d="M14 3.2A7.5 7.5 0 0 1 20.8 10H14z" />
  </Outline>
);

export const GearIcon = (p: IconProps) => (
  <Outline {...p}>
    <path d="M10.3 3.6a1.7 1.7 0 0 1 3.4 0l.2 1.3 1.2.5 1.1-.8a1.7 1.7 0 0 1 2.4 2.4l-.8 1.1.5 1.2 1.3.2a1.7 1.7 0 0 1 0 3.4l-1.3.2-.5 1.2.8 1.1a1.7 1.7 0 0 1-2.4 2.4l-1.1-.8-1.2.5-.2 1.3a1.7 1.7 0 0 1-3.4 0l-.2-1.3-1.2-.5-1.1.8a1.7 1.7 0 0 1-2.4-2.4l.8-1.1-.5-1.2-1.3-.2a1.7 1.7 0 0 1 0-3.4l1.3-.2.5-1.2-.8-1.1a1.7 1.7 0 0 1 2.4-2.4l1.1.8 1.2-.5z" />
    <circle cx="12" cy="12" r="3" />
  </Outline>
);

export const PencilSquareIcon = (p: IconProps) => (
  <Outline {...p}>
    <path d="M11 4.5H6A1.5 1.5 0 0 0 4.5 6v12A1.5 1.5 0 0 0 6 19.5h12a1.5 1.5 0 0 0 1.5-1.5v-5" />
    <path d="M17.6 3.9a1.9 1.9 0 0 1 2.7 2.7L12 14.9l-3.5.8.8-3.5z" />
  </Outline>
);

export const PaperPlaneIcon = (p: IconProps) => (
  <Outline {...p}>
    <path d="M4 4.5 21 12 4 19.5l2.5-7.5z" />
    <path d="M6.5 12H13" />
  </Outline>
);

export const CheckCircleIcon = (p: IconProps) => (
  <Outline {...p}>
    <circle cx="12" cy="12" r="8.5" />
    <path d="m8.5 12.3 2.4 2.4 4.6-5" />
  </Outline>
);

export const DotsVerticalIcon = (p: IconProps) => (
  <Solid {...p}>
    <circle cx="12" cy="5.5" r="1.6" />
    <circle cx="12" cy="12" r="1.6" />
    <circle cx="12" cy="18.5" r="1.6" />
  </Solid>
);

export const ChevronIcon = ({ class: cls }: IconProps) => (
  <svg class={cls} viewBox="0 0 24 44" preserveAspectRatio="none" fill="currentColor" aria-hidden="true">
    <path d="M.293 0l22 22-22 22h1.414l22-22-22-22H.293z" />
  </svg>
);

export const ChatsIcon = (p: IconProps) => (
  <Outline {...p}>
    <path d="M4.5 5.5h11A1.5 1.5 0 0 1 17 7v6a1.5 1.5 0 0 1-1.5 1.5H9l-3.5 3v-3h-1A1.5 1.5 0 0 1 3 13V7a1.5 1.5 0 0 1 1.5-1.5z" />
    <path d="M17 9h2.5A1.5 1.5 0 0 1 21 10.5v6a1.5 1.5 0 0 1-1.5 1.5h-1v3l-3.5-3H11" />
  </Outline>
);

export const CloseIcon = (p: IconProps) => (
  <Outline {...p}>
    <path d="M6 6l12 12M18 6 6 18" />
  </Outline>
);
