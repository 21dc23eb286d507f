import { Spinner } from "../widgets/spinner";

export function LoadingPanel() {
  return (
    <div className="centred-grid loading-panel">
      <div className="centred-grid-middle">
        <Spinner sizeInPx={200} />
      </div>
    </div>
  );
}
