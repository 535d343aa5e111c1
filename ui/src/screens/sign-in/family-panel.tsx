import { Mark } from '../../components/mark';

const family = [
  { name: 'KAVELO Studio', accent: '#F2762E' },
  { name: 'KAVELO Notes', accent: '#1BA7C9' },
  { name: 'KAVELO Sketch', accent: '#E5A823' },
  { name: 'KAVELO Sound', accent: '#2FA36B' },
  { name: 'KAVELO Photo', accent: '#8C6CF0' },
];

// Decoration only: the launcher's mark over the maker's product family.
export function FamilyPanel() {
  return (
    <div class="signin-side" aria-hidden="true">
      <div class="signin-brand">
        <Mark size={40} />
        <span>KAVELO</span>
      </div>
      <ul class="family panel">
        {family.map((p) => (
          <li key={p.name}>
            <span class="band" style={{ background: p.accent }} />
            <span class="family-name">{p.name}</span>
            <span class="light light-ok" />
          </li>
        ))}
      </ul>
    </div>
  );
}
