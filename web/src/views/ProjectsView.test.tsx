// @vitest-environment jsdom
// The projects view over a browser store that loads from the fake web service: the search, the sort and
// status menus of the filter row, the item counts of cards and rows, the card's option menu, and a
// workspace of 50,000 projects drawn a window at a time.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useMemo, useState, useSyncExternalStore } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { BrowserStore } from '../browsing/browser-store';
import type { Project } from '../browsing/browsing-records';
import { visibleProjects } from '../browsing/visible-lists';
import { DEFAULT_VIEW_SETTINGS, type ViewSettings } from '../services/settings';
import { storeOn } from '../../tests/support/browser-store-harness';
import { serveFakeServicePerFile, type Service } from '../../tests/support/fake-service-per-file';
import { ProjectsView } from './ProjectsView';

type RouteContext = { json: (status: number, body: unknown) => void };
let service: Service;

serveFakeServicePerFile((started) => (service = started));

afterEach(cleanup);

const PROJECTS: Project[] = [
  { id: 'p-alpha', name: 'Alpha', updatedAt: '2024-03-02T09:00:00.000Z', _count: { videos: 1 } },
  { id: 'p-charlie', name: 'Charlie', updatedAt: '2024-03-03T09:00:00.000Z', _count: { videos: 5 } },
  { id: 'p-bravo', name: 'Bravo', archived: true },
];

function Harness({ store, openProject }: { store: BrowserStore; openProject: (project: Project) => void }) {
  const state = useSyncExternalStore(store.subscribe, store.getState);
  const projects = useMemo(() => visibleProjects(state.projects, state.viewOptions), [state.projects, state.viewOptions]);
  const [settings, setSettings] = useState<ViewSettings>(DEFAULT_VIEW_SETTINGS);
  return (
    <ProjectsView
      browsing={{ store, state, visibleProjects: projects, openProject }}
      workspaceId="ws-1"
      viewSettings={settings}
      onChangeViewSettings={(change) => setSettings((current) => ({ ...current, ...change }))}
    />
  );
}

async function showProjects(projects: Project[] = PROJECTS) {
  service.route('GET /api/projects', ({ json }: RouteContext) => json(200, { data: { projects } }));
  const { store } = storeOn(service.urls);
  const openProject = vi.fn();
  render(<Harness store={store} openProject={openProject} />);
  await act(() => store.chooseWorkspace('ws-1'));
  return { store, openProject };
}

const cardNames = () => screen.queryAllByTestId('project-card').map((card) => card.querySelector('button')?.title);
const card = (name: string) => screen.getAllByTestId('project-card').find((element) => element.querySelector('button')?.title === name)!;

function openFilterMenu(label: RegExp, how: 'pointer' | 'keyboard') {
  const button = screen.getByRole('button', { name: label });
  if (how === 'pointer') fireEvent.mouseEnter(button);
  else fireEvent.focus(button);
  return screen.getByRole('menu');
}

describe('ProjectsView', () => {
  it('narrows the cards as the search is typed and restores them when it is cleared', async () => {
    await showProjects();
    const search = screen.getByPlaceholderText('Search projects…');
    fireEvent.change(search, { target: { value: 'char' } });
    expect(cardNames()).toEqual(['Charlie']);
    fireEvent.change(search, { target: { value: 'zzz' } });
    expect(cardNames()).toEqual([]);
    expect(screen.getByText('No matches for your search')).toBeTruthy();
    fireEvent.change(search, { target: { value: '' } });
    expect(cardNames()).toEqual(['Charlie', 'Alpha', 'Bravo']);
  });

  it.each([
    ['pointer', /^Sort:/, 'oldest', ['Bravo', 'Alpha', 'Charlie'], 'Sort: Oldest'],
    ['keyboard', /^Sort:/, 'name', ['Alpha', 'Bravo', 'Charlie'], 'Sort: Name'],
    ['pointer', /^Status:/, 'archived', ['Bravo'], 'Status: Archived'],
    ['keyboard', /^Status:/, 'active', ['Charlie', 'Alpha'], 'Status: Active'],
  ] as const)('the %s opens the %s menu; choosing "%s" lists %j', async (how, label, option, names, buttonText) => {
    const { store } = await showProjects();
    fireEvent.click(screen.getByRole('button', { name: 'Filters' }));
    const menu = openFilterMenu(label, how);
    expect(
      within(menu)
        .getAllByRole('menuitemradio')
        .filter((item) => item.getAttribute('aria-checked') === 'true'),
    ).toHaveLength(1);
    fireEvent.click(within(menu).getByRole('menuitemradio', { name: option }));
    expect(cardNames()).toEqual(names);
    expect(screen.getByRole('button', { name: label }).textContent).toBe(buttonText);
    expect(store.getState().viewOptions).toMatchObject(label.source.includes('Sort') ? { sort: option } : { projectFilter: option });
  });

  it('reads "1 item" on a card but "1 items" in the list, and "N/A" for a project never updated', async () => {
    const { openProject } = await showProjects();
    expect(within(card('Alpha')).getByText('1 item')).toBeTruthy();
    expect(within(card('Charlie')).getByText('5 items')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'List View' }));
    const rows = screen.getAllByTestId('project-row');
    expect(rows.map((row) => row.textContent)).toEqual([
      expect.stringContaining('Charlie5 items'),
      expect.stringContaining('Alpha1 items'),
      expect.stringMatching(/Bravo0 itemsN\/A$/),
    ]);
    fireEvent.click(within(rows[1]).getByText('1 items'));
    expect(openProject).toHaveBeenCalledWith(expect.objectContaining({ id: 'p-alpha' }));
  });

  it("closes one card's menu when the pointer presses anywhere else", async () => {
    await showProjects();
    fireEvent.click(within(card('Alpha')).getByRole('button', { name: 'More options' }));
    expect(within(card('Alpha')).getByRole('menu')).toBeTruthy();
    fireEvent.pointerDown(card('Charlie'));
    await waitFor(() => expect(screen.queryByRole('menu')).toBeNull());
  });

  it.each([
    [' Delete', { deleteProjectTarget: PROJECTS[0] }],
    [' Rename', { renameProjectTarget: PROJECTS[0], renameProjectName: 'Alpha' }],
  ])('"%s" opens its dialog without opening the project', async (entry, dialogs) => {
    const { store, openProject } = await showProjects();
    fireEvent.click(within(card('Alpha')).getByRole('button', { name: 'More options' }));
    fireEvent.click(screen.getByRole('menuitem', { name: entry.trim() }));
    expect(store.getState().dialogs).toMatchObject(dialogs);
    expect(openProject).not.toHaveBeenCalled();
    await waitFor(() => expect(screen.queryByRole('menu')).toBeNull());
  });

  it.each(['Grid View', 'List View'])('of 50,000 projects in the %s draws a window of them, and the search finds any', async (layout) => {
    const many = Array.from({ length: 50_000 }, (_, i) => ({
      id: `p-${i}`,
      name: `Project ${String(i).padStart(5, '0')}`,
      updatedAt: new Date(Date.UTC(2024, 0, 1) - i * 60_000).toISOString(),
    }));
    await showProjects(many);
    fireEvent.click(screen.getByRole('button', { name: layout }));
    const shown = () => screen.queryAllByTestId(layout === 'Grid View' ? 'project-card' : 'project-row');
    // Nothing is laid out here, so the window is the first rows the view draws before it can measure.
    expect(shown().length).toBeGreaterThan(0);
    expect(shown().length).toBeLessThanOrEqual(20);
    expect(shown()[0].textContent).toContain('Project 00000');
    fireEvent.change(screen.getByPlaceholderText('Search projects…'), { target: { value: 'project 49999' } });
    expect(shown()).toHaveLength(1);
    expect(shown()[0].textContent).toContain('Project 49999');
  });
});
