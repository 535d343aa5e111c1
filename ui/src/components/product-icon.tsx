import { useState } from 'preact/hooks';
import { monogram, textOn } from '../catalog/product-state';
import type { Product } from '../types';

// The product's image, or its two-letter monogram when there is none or it fails to load (an
// address the content-security policy refuses fails the same way).
export function ProductIcon({ product, size = 40 }: { product: Product; size?: number }) {
  const [failed, setFailed] = useState(false);
  const box = { width: `${size}px`, height: `${size}px` };
  if (product.icon_url !== '' && !failed) {
    return (
      <img
        class="icon"
        src={product.icon_url}
        alt=""
        width={size}
        height={size}
        style={box}
        onError={() => setFailed(true)}
      />
    );
  }
  return (
    <span
      class="icon monogram"
      aria-hidden="true"
      style={{
        ...box,
        background: product.accent || undefined,
        color: product.accent ? textOn(product.accent) : undefined,
        fontSize: `${size * 0.42}px`,
      }}
    >
      {monogram(product.name)}
    </span>
  );
}
