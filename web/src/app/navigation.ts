// The steps that move between views, rail items and the transfers panel. Pure: the root component applies
// the returned values and runs the side effects (a toast, an address opened) itself.

export type CurrentView = 'projects' | 'project-detail' | 'settings';
export type NavItem = 'home' | 'notifications' | 'demo' | 'transfers' | 'settings';

export interface NavigationState<Project = unknown> {
  currentView: CurrentView;
  activeNavItem: NavItem;
  currentProject: Project | null;
  transfersPanelOpen: boolean;
}

export type NavigationStep<Project = unknown> =
  | { kind: 'projects-crumb' }
  | { kind: 'home' }
  | { kind: 'notifications' }
  | { kind: 'demo' }
  | { kind: 'transfers' }
  | { kind: 'settings' }
  | { kind: 'footer-version' }
  | { kind: 'close-transfers-panel' }
  | { kind: 'workspace-chosen' }
  | { kind: 'open-project'; project: Project }
  | { kind: 'open-project-deleted' }
  | { kind: 'sign-out' }
  | { kind: 'transfers-queued' };

export const INITIAL_NAVIGATION: NavigationState = {
  currentView: 'projects',
  activeNavItem: 'home',
  currentProject: null,
  transfersPanelOpen: false,
};

export function navigate<Project>(state: NavigationState<Project>, step: NavigationStep<Project>): NavigationState<Project> {
  switch (step.kind) {
    case 'projects-crumb':
      return { ...state, currentView: 'projects', currentProject: null, activeNavItem: 'home' };
    case 'home':
      return { ...state, currentView: 'projects', currentProject: null, activeNavItem: 'home', transfersPanelOpen: false };
    case 'notifications':
      return { ...state, activeNavItem: 'notifications' };
    case 'demo':
      return { ...state, activeNavItem: 'demo' };
    case 'transfers':
      return { ...state, activeNavItem: 'transfers', transfersPanelOpen: !state.transfersPanelOpen };
    case 'settings':
      return { ...state, currentView: 'settings', activeNavItem: 'settings', transfersPanelOpen: false };
    case 'footer-version':
      return { ...state, currentView: 'settings', activeNavItem: 'settings' };
    case 'close-transfers-panel':
      return { ...state, activeNavItem: 'home', transfersPanelOpen: false };
    case 'workspace-chosen':
    case 'open-project-deleted':
    case 'sign-out':
      return { ...state, currentView: 'projects', currentProject: null };
    case 'open-project':
      return { ...state, currentView: 'project-detail', currentProject: step.project };
    case 'transfers-queued':
      return { ...state, transfersPanelOpen: true };
  }
}
