// One card of a preferences tab: a titled section on the card background.
import type { ReactNode } from 'react';

export function SettingsCard({ children }: { children: ReactNode }) {
  return <section className="flex flex-col gap-4 rounded-2xl border border-border bg-card p-6 shadow-sm">{children}</section>;
}
