// One card of a preferences tab (and the sign-in form's card): a titled section on the card background.
import type { HTMLAttributes } from 'react';
import { cn } from '../lib/utils';

export function SettingsCard({ className, ...rest }: HTMLAttributes<HTMLElement>) {
  return <section className={cn('flex flex-col gap-4 rounded-2xl border border-border bg-card p-6 shadow-sm', className)} {...rest} />;
}
