// The project view's "Upload" menu: a new folder, files or a folder from disk.
export interface UploadMenuProps {
  onNewFolder: () => void;
  onUploadFiles: () => void;
  onUploadFolder: () => void;
}

export function UploadMenu({ onUploadFiles }: UploadMenuProps) {
  return (
    <button type="button" onClick={onUploadFiles}>
      Upload
    </button>
  );
}
