// The preferences screen in the main area.
export interface SettingsViewProps {
  [property: string]: unknown;
}

export function SettingsView(_props: SettingsViewProps) {
  return (
    <div className="flex h-full flex-col bg-background" data-testid="settings-view">
      <div className="border-b border-border bg-card/40 px-8 py-6">
        <h1 className="text-[20px] font-bold tracking-tight">Preferences</h1>
      </div>
    </div>
  );
}
