import './Logo.css';

const BARS = [10, 28, 42, 24, 12];

/** The QUOM mark: five level bars in a square, in a gold gradient. */
export function Logo({ width = 24, height = 27 }: { width?: number; height?: number }) {
  return (
    <svg class="logo" width={width} height={height} viewBox="0 0 64 64" aria-hidden="true">
      <defs>
        <linearGradient id="quom-logo-gold" x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stop-color="#fff0c9" />
          <stop offset="1" stop-color="#c39b53" />
        </linearGradient>
      </defs>
      <rect x="3" y="3" width="58" height="58" fill="none" stroke="url(#quom-logo-gold)" stroke-width="2.5" />
      {BARS.map((height, index) => (
        <rect key={index} x={11 + index * 9} y={32 - height / 2} width="6" height={height} fill="url(#quom-logo-gold)" />
      ))}
    </svg>
  );
}
