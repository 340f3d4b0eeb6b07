// The chosen workspace's projects in the main area: the view toolbar with the search and "New Project",
// then the projects as cards or as a list, of which only those on screen are drawn. A click on a project
// opens it in the project view.
import { Building2, ChevronRight, FolderOpen, Loader2, Plus } from 'lucide-react';
import { useRef, type RefObject } from 'react';
import type { Browsing } from '../app/use-browsing';
import type { Project } from '../browsing/browsing-records';
import type { ProjectFilter } from '../browsing/visible-lists';
import { autoFillColumns } from '../browsing/window-range';
import { ProjectCard } from '../components/ProjectCard';
import { ProjectGridSkeleton } from '../components/ProjectGridSkeleton';
import { SearchField } from '../components/SearchField';
import { Button } from '../components/ui/button';
import { EmptyState } from '../components/ui/empty-state';
import { ViewToolbar } from '../components/ViewToolbar';
import { useElementWidth } from '../components/use-element-width';
import { WindowedRows } from '../components/WindowedRows';
import { gradientFor } from '../lib/gradient';
import { cn } from '../lib/utils';
import type { CardSize, ViewSettings } from '../services/settings';

export interface ProjectsViewProps {
  browsing: Pick<Browsing, 'store' | 'state' | 'visibleProjects' | 'openProject'>;
  /** The workspace chosen in the shell; empty when none is. */
  workspaceId: string;
  viewSettings: ViewSettings;
  onChangeViewSettings: (change: Partial<ViewSettings>) => void;
}

const PROJECT_FILTERS: readonly ProjectFilter[] = ['all', 'active', 'archived'];

// The grid's least column width by card size (as `repeat(auto-fill, minmax(w, 1fr))` would lay it out)
// and the space between cards.
const GRID_MIN_COLUMN_PX: Record<CardSize, number> = { S: 180, M: 240, L: 320 };
const GRID_GAP_PX = 16;
const PREVIEW_RATIO: Record<ViewSettings['aspectRatio'], number> = { wide: 9 / 16, square: 1, portrait: 4 / 3 };
const CARD_INFO_PX = 34;
const LIST_ROW_PX = 49;

const LIST_COLUMNS = 'grid grid-cols-[minmax(0,1fr)_96px_120px_16px] items-center gap-3';

function videoCountOf(project: Project): number {
  return Number(project._count?.videos ?? 0) || 0;
}

function updatedDateOf(project: Project): string {
  const time = project.updatedAt ? Date.parse(project.updatedAt) : Number.NaN;
  return Number.isNaN(time) ? 'N/A' : new Date(time).toLocaleDateString();
}

interface ShownProjects {
  scrollArea: RefObject<HTMLDivElement | null>;
  projects: Project[];
  onOpen: (project: Project) => void;
}

// One row per project; only the rows on screen are drawn.
function ProjectList({ scrollArea, projects, onOpen }: ShownProjects) {
  return (
    <div className="overflow-hidden rounded-xl border border-border bg-card" data-testid="project-list">
      <div className={cn(LIST_COLUMNS, 'border-b border-border px-3 py-2 text-xs font-medium text-muted-foreground')}>
        <span>Name</span>
        <span>Items</span>
        <span>Last Updated</span>
        <span />
      </div>
      <WindowedRows
        scrollArea={scrollArea}
        rowCount={projects.length}
        estimatedRowHeight={LIST_ROW_PX}
        rowGap={0}
        layoutKey="list"
        renderRow={(row) => {
          const project = projects[row];
          const name = String(project.name ?? '');
          return (
            <button
              key={project.id}
              type="button"
              onClick={() => onOpen(project)}
              className={cn(
                LIST_COLUMNS,
                'group w-full px-3 py-2 text-left text-sm transition-colors hover:bg-accent focus-visible:bg-accent focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-brand/60',
                row < projects.length - 1 && 'border-b border-border',
              )}
              data-testid="project-row"
            >
              <span className="flex min-w-0 items-center gap-3">
                <span
                  className={cn(
                    'flex h-8 w-8 shrink-0 items-center justify-center rounded-md text-sm font-semibold text-white',
                    gradientFor(String(project.id)),
                  )}
                >
                  {name.charAt(0).toUpperCase()}
                </span>
                <span className="truncate font-medium" title={name}>
                  {name}
                </span>
              </span>
              <span className="text-xs text-muted-foreground">{videoCountOf(project)} items</span>
              <span className="text-xs text-muted-foreground">{updatedDateOf(project)}</span>
              <ChevronRight size={16} className="text-muted-foreground opacity-0 transition-opacity group-hover:opacity-100 group-focus-visible:opacity-100" />
            </button>
          );
        }}
      />
    </div>
  );
}

// Rows of as many cards as the width holds; only the rows on screen are drawn.
function ProjectGrid({
  scrollArea,
  projects,
  onOpen,
  viewSettings,
  onRename,
  onDelete,
}: ShownProjects & {
  viewSettings: ViewSettings;
  onRename: (project: Project) => void;
  onDelete: (project: Project) => void;
}) {
  const frame = useRef<HTMLDivElement>(null);
  const width = useElementWidth(frame);
  const minColumn = GRID_MIN_COLUMN_PX[viewSettings.cardSize] ?? GRID_MIN_COLUMN_PX.M;
  const columns = autoFillColumns(width, minColumn, GRID_GAP_PX);
  const cardWidth = width > 0 ? (width - (columns - 1) * GRID_GAP_PX) / columns : minColumn;
  const estimate =
    cardWidth * (PREVIEW_RATIO[viewSettings.aspectRatio] ?? PREVIEW_RATIO.portrait) + (viewSettings.showCardInfo ? CARD_INFO_PX : 0) + 2 + GRID_GAP_PX;
  return (
    <div ref={frame} data-testid="project-grid" data-columns={columns}>
      <WindowedRows
        scrollArea={scrollArea}
        rowCount={Math.ceil(projects.length / columns)}
        estimatedRowHeight={estimate}
        rowGap={GRID_GAP_PX}
        layoutKey={[width, columns, viewSettings.aspectRatio, viewSettings.showCardInfo].join(':')}
        renderRow={(row) => (
          <div className="grid gap-4" style={{ gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }}>
            {projects.slice(row * columns, (row + 1) * columns).map((project) => (
              <ProjectCard
                key={project.id}
                project={project}
                onClick={() => onOpen(project)}
                aspectRatio={viewSettings.aspectRatio}
                thumbnailScale={viewSettings.thumbnailScale}
                showCardInfo={viewSettings.showCardInfo}
                onRename={() => onRename(project)}
                onDelete={() => onDelete(project)}
              />
            ))}
          </div>
        )}
      />
    </div>
  );
}

export function ProjectsView({ browsing, workspaceId, viewSettings, onChangeViewSettings }: ProjectsViewProps) {
  const { store, state, visibleProjects, openProject } = browsing;
  const { viewOptions } = state;
  const scrollArea = useRef<HTMLDivElement>(null);

  let content;
  if (!workspaceId) {
    content = <EmptyState icon={<Building2 size={24} />} title="No workspace selected" sub="Choose a workspace from the top menu" />;
  } else if (state.projectsLoading) {
    content = <ProjectGridSkeleton />;
  } else if (visibleProjects.length === 0 && state.projectsError) {
    // The failure line above says why the list is empty; "no projects" would say something else.
    content = null;
  } else if (visibleProjects.length === 0) {
    content = (
      <EmptyState
        icon={<FolderOpen size={24} />}
        title="No projects"
        sub={viewOptions.projectSearch ? 'No matches for your search' : 'This workspace has no projects'}
      />
    );
  } else if (viewOptions.layout === 'list') {
    content = <ProjectList scrollArea={scrollArea} projects={visibleProjects} onOpen={openProject} />;
  } else {
    content = (
      <ProjectGrid
        scrollArea={scrollArea}
        projects={visibleProjects}
        onOpen={openProject}
        viewSettings={viewSettings}
        onRename={(project) => store.openRenameProjectDialog(project)}
        onDelete={(project) => store.changeDialogs({ deleteProjectTarget: project })}
      />
    );
  }

  return (
    <div className="flex h-full flex-col" data-testid="projects-view">
      <ViewToolbar
        viewSettings={viewSettings}
        onChangeViewSettings={onChangeViewSettings}
        layout={viewOptions.layout}
        onChangeLayout={(layout) => store.changeViewOptions({ layout })}
        statusFilter={viewOptions.projectFilter}
        statusOptions={PROJECT_FILTERS}
        onChangeStatusFilter={(value) => store.changeViewOptions({ projectFilter: value as ProjectFilter })}
        sort={viewOptions.sort}
        onChangeSort={(sort) => store.changeViewOptions({ sort })}
        trailing={
          <>
            <SearchField
              value={viewOptions.projectSearch}
              onChange={(projectSearch) => store.changeViewOptions({ projectSearch })}
              placeholder="Search projects…"
            />
            <Button variant="brand" size="sm" className="h-8 px-3" onClick={() => store.changeDialogs({ newProjectOpen: true })}>
              <Plus size={14} />
              New Project
            </Button>
            {state.projectsLoading && <Loader2 size={16} className="animate-spin text-muted-foreground" aria-label="Loading projects" />}
          </>
        }
      />
      <div ref={scrollArea} className="min-h-0 flex-1 overflow-auto p-4" data-testid="projects-content">
        {state.projectsError && (
          <p className="mb-3 text-sm text-destructive" data-testid="projects-error">
            {state.projectsError}
          </p>
        )}
        {content}
      </div>
    </div>
  );
}
