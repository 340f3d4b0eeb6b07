// The browser's eight modal dialogs (create, rename and delete of projects, folders and videos). Each
// shows while its entry of the browser's dialog state is set; what follows its action (closing, toasts,
// reloads) is the store's.
import { Pencil, Plus } from 'lucide-react';
import { useRef } from 'react';
import type { Browsing } from '../app/use-browsing';
import { ConfirmDeleteDialog } from './ConfirmDeleteDialog';
import { NameDialog } from './NameDialog';

export interface ItemDialogsProps {
  browsing: Pick<Browsing, 'store' | 'state'>;
}

const UNDONE = 'This action cannot be undone.';

// The last target set, so that a closing dialog keeps naming its item while it fades out.
function useLastSet<T>(value: T | null): T | null {
  const last = useRef(value);
  if (value !== null) last.current = value;
  return last.current;
}

function Question({ subject }: { subject: string }) {
  return (
    <>
      Are you sure you want to delete <b className="font-semibold">{subject}</b>?
    </>
  );
}

export function ItemDialogs({ browsing }: ItemDialogsProps) {
  const { store } = browsing;
  const dialogs = browsing.state.dialogs;
  const deleteProject = useLastSet(dialogs.deleteProjectTarget);
  const deleteVideo = useLastSet(dialogs.deleteVideoTarget);
  const folders = useLastSet(dialogs.foldersToDelete) ?? [];
  const videoCount = useLastSet(dialogs.videosToDeleteCount) ?? 0;

  return (
    <>
      <NameDialog
        open={dialogs.newProjectOpen}
        title="New Project"
        label="Project Name"
        placeholder="e.g. My Awesome Video"
        value={dialogs.newProjectName}
        onChange={(newProjectName) => store.changeDialogs({ newProjectName })}
        icon={Plus}
        actionText="Create Project"
        busy={dialogs.creatingProject}
        onAction={() => store.createProject()}
        onClose={() => store.closeDialog('newProject')}
      />
      <NameDialog
        open={dialogs.newFolderOpen}
        title="New Folder"
        label="Folder Name"
        placeholder="e.g. Rough Cuts"
        value={dialogs.newFolderName}
        onChange={(newFolderName) => store.changeDialogs({ newFolderName })}
        icon={Plus}
        actionText="Create Folder"
        busy={dialogs.creatingFolder}
        onAction={() => store.createFolder()}
        onClose={() => store.closeDialog('newFolder')}
      />
      <NameDialog
        open={dialogs.renameProjectTarget !== null}
        title="Rename Project"
        label="Project Name"
        placeholder="e.g. My Awesome Video"
        value={dialogs.renameProjectName}
        onChange={(renameProjectName) => store.changeDialogs({ renameProjectName })}
        icon={Pencil}
        actionText="Rename"
        onAction={() => store.renameProject()}
        onClose={() => store.closeDialog('renameProject')}
      />
      <NameDialog
        open={dialogs.renameVideoTarget !== null}
        title="Rename Video"
        label="Filename"
        placeholder="e.g. my-video.mp4"
        value={dialogs.renameVideoName}
        onChange={(renameVideoName) => store.changeDialogs({ renameVideoName })}
        icon={Pencil}
        actionText="Rename"
        onAction={() => store.renameVideo()}
        onClose={() => store.closeDialog('renameVideo')}
      />
      <ConfirmDeleteDialog
        open={dialogs.deleteProjectTarget !== null}
        title="Delete Project"
        question={<Question subject={deleteProject?.name ?? ''} />}
        warning={UNDONE}
        onDelete={() => store.deleteProject()}
        onClose={() => store.closeDialog('deleteProject')}
      />
      <ConfirmDeleteDialog
        open={dialogs.deleteVideoTarget !== null}
        title="Delete Video"
        question={<Question subject={deleteVideo?.filename || deleteVideo?.name || 'this video'} />}
        warning={UNDONE}
        onDelete={() => store.deleteVideo()}
        onClose={() => store.closeDialog('deleteVideo')}
      />
      <ConfirmDeleteDialog
        open={dialogs.foldersToDelete !== null}
        title={folders.length === 1 ? 'Delete Folder' : 'Delete Folders'}
        question={<Question subject={folders.length === 1 ? folders[0].name : `${folders.length} folders`} />}
        names={folders.length > 1 ? folders.map((folder) => folder.name) : undefined}
        warning="This action cannot be undone. All videos inside will also be deleted."
        onDelete={() => store.deleteSelectedFolders()}
        onClose={() => store.closeDialog('deleteFolders')}
      />
      <ConfirmDeleteDialog
        open={dialogs.videosToDeleteCount !== null && dialogs.videosToDeleteCount > 0}
        title="Delete Videos"
        question={<Question subject={`${videoCount} ${videoCount === 1 ? 'video' : 'videos'}`} />}
        warning={UNDONE}
        onDelete={() => store.deleteSelectedVideos()}
        onClose={() => store.closeDialog('deleteVideos')}
      />
    </>
  );
}
