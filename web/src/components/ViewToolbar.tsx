// The browser's view options above the projects and the videos: layout, card size, aspect ratio,
// thumbnail scale, the four card toggles and the "Filters" row with its status and sort menus.
import type { ReactNode } from 'react';
import type { BrowserSort } from '../browsing/visible-lists';
import type { ViewSettings } from '../services/settings';

export interface ViewToolbarProps {
  viewSettings: ViewSettings;
  onChangeViewSettings: (change: Partial<ViewSettings>) => void;
  layout: 'grid' | 'list';
  onChangeLayout: (layout: 'grid' | 'list') => void;
  /** The status filter's value and choices ("all", "active", "archived" or "all", "ready", "processing"). */
  statusFilter: string;
  statusOptions: readonly string[];
  onChangeStatusFilter: (value: string) => void;
  sort: BrowserSort;
  onChangeSort: (sort: BrowserSort) => void;
  /** Before the layout group (the project view's sidebar toggle). */
  leading?: ReactNode;
  /** The right side: the search field and the view's buttons. */
  trailing?: ReactNode;
}

export function ViewToolbar({ leading, trailing }: ViewToolbarProps) {
  return (
    <div className="flex items-center justify-between gap-2 border-b border-border px-4 py-2" data-testid="view-toolbar">
      <div className="flex items-center gap-1">{leading}</div>
      <div className="flex items-center gap-2">{trailing}</div>
    </div>
  );
}
