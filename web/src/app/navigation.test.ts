// Every navigation step against the values it sets and the ones it leaves alone.
import { describe, expect, it } from 'vitest';
import { INITIAL_NAVIGATION, navigate, type NavigationState, type NavigationStep } from './navigation';

const project = { id: 'p1', name: 'Launch' };
const busy: NavigationState = {
  currentView: 'project-detail',
  activeNavItem: 'transfers',
  currentProject: project,
  transfersPanelOpen: true,
};

describe('navigate', () => {
  it.each<[string, NavigationState, NavigationStep, Partial<NavigationState>]>([
    [
      'the Projects crumb',
      busy,
      { kind: 'projects-crumb' },
      { currentView: 'projects', currentProject: null, activeNavItem: 'home', transfersPanelOpen: true },
    ],
    ['home', busy, { kind: 'home' }, { currentView: 'projects', currentProject: null, activeNavItem: 'home', transfersPanelOpen: false }],
    [
      'notifications keeps the view',
      busy,
      { kind: 'notifications' },
      { currentView: 'project-detail', activeNavItem: 'notifications', currentProject: project },
    ],
    ['demo keeps the view', busy, { kind: 'demo' }, { currentView: 'project-detail', activeNavItem: 'demo' }],
    ['transfers opens the panel', INITIAL_NAVIGATION, { kind: 'transfers' }, { activeNavItem: 'transfers', transfersPanelOpen: true }],
    ['transfers again closes it', busy, { kind: 'transfers' }, { activeNavItem: 'transfers', transfersPanelOpen: false }],
    ['settings', busy, { kind: 'settings' }, { currentView: 'settings', activeNavItem: 'settings', transfersPanelOpen: false, currentProject: project }],
    ['the footer version button', busy, { kind: 'footer-version' }, { currentView: 'settings', activeNavItem: 'settings', transfersPanelOpen: true }],
    [
      'closing the transfers panel',
      busy,
      { kind: 'close-transfers-panel' },
      { activeNavItem: 'home', transfersPanelOpen: false, currentView: 'project-detail' },
    ],
    [
      'a workspace chosen on the preferences screen keeps the rail item',
      { ...INITIAL_NAVIGATION, currentView: 'settings', activeNavItem: 'settings' },
      { kind: 'workspace-chosen' },
      { currentView: 'projects', activeNavItem: 'settings', currentProject: null },
    ],
    [
      'opening a project',
      INITIAL_NAVIGATION,
      { kind: 'open-project', project },
      { currentView: 'project-detail', currentProject: project, activeNavItem: 'home' },
    ],
    ['deleting the open project', busy, { kind: 'open-project-deleted' }, { currentView: 'projects', currentProject: null }],
    ['signing out', busy, { kind: 'sign-out' }, { currentView: 'projects', currentProject: null, activeNavItem: 'transfers' }],
    ['transfers queued', INITIAL_NAVIGATION, { kind: 'transfers-queued' }, { transfersPanelOpen: true, activeNavItem: 'home' }],
  ])('%s', (_, from, step, expected) => {
    expect(navigate(from, step)).toMatchObject(expected);
  });
});
