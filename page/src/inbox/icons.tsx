// Single-colour drawings on a 24 by 24 view box; they take the colour given by their style.

export function ArchiveBoxIcon() {
  return (
    <svg className="inbox-icon-archive" viewBox="0 0 24 24" aria-hidden="true">
      <path d="M3 3h18a1 1 0 0 1 1 1v3a1 1 0 0 1-1 1H3a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1Zm0 6.5h18V20a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1V9.5Zm6 2.5a1 1 0 0 0 0 2h6a1 1 0 0 0 0-2H9Z" />
    </svg>
  );
}

export function FolderIcon() {
  return (
    <svg className="inbox-icon-folder" viewBox="0 0 24 24" aria-hidden="true">
      <path d="M2 6a2 2 0 0 1 2-2h5.2a2 2 0 0 1 1.4.6L12.4 6.4H20a2 2 0 0 1 2 2V18a2 2 0 0 1-2 2H4a2 2 0 0 1-2-2V6Z" />
    </svg>
  );
}

export function InboxTrayIcon({ hidden = false }: { hidden?: boolean }) {
  return (
    <svg className="inbox-icon-tray" viewBox="0 0 24 24" aria-hidden="true" style={hidden ? { visibility: "hidden" } : undefined}>
      <path d="M5.3 3h13.4a2 2 0 0 1 1.8 1.1L23 9.5V19a2 2 0 0 1-2 2H3a2 2 0 0 1-2-2V9.5l2.5-5.4A2 2 0 0 1 5.3 3Zm0 2L3.4 9H8a1 1 0 0 1 1 1 3 3 0 0 0 6 0 1 1 0 0 1 1-1h4.6l-1.9-4H5.3Z" />
    </svg>
  );
}
