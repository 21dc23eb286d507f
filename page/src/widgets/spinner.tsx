// Two stacked circles that fade into each other while they turn.
export function Spinner({ sizeInPx }: { sizeInPx: number }) {
  const size = { width: `${sizeInPx}px`, height: `${sizeInPx}px`, borderRadius: `${sizeInPx}px` };
  return (
    <div className="spinner" style={{ width: `${sizeInPx}px`, height: `${sizeInPx}px` }}>
      <div className="spinner-lower" style={size} />
      <div className="spinner-upper" style={size} />
    </div>
  );
}
