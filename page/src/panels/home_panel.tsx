const GOLD = new Set([1, 4]);

// The logo: the product word, letter by letter in its gradients, then a no-break space, "v" and the version.
export function HomePanel({ velmorVersion }: { velmorVersion: string }) {
  return (
    <div className="centred-grid home-panel">
      <div className="centred-grid-middle">
        <div className="logo">
          <span className="logo-word">
            {Array.from("Velmor").map((letter, index) => (
              <span key={index} className={GOLD.has(index) ? "logo-letter gold" : "logo-letter green"}>
                {letter}
              </span>
            ))}
          </span>
          <span className="logo-version">{"\u00a0v" + velmorVersion}</span>
        </div>
      </div>
    </div>
  );
}
