// A saved transfer state with <count> items, half downloads and half uploads, all paused by the user:
// they come back paused and stay so, so the queues are full but idle. Printed on standard output.
//   node transfer-state.mjs <count> <download folder>
const [count, folder] = [Number(process.argv[2]), process.argv[3]];
const now = Date.now();
const downloads = [];
const uploads = [];
for (let i = 0; i < count; i++) {
  const name = `clip-${String(i).padStart(4, '0')}.mp4`;
  if (i % 2 === 0) {
    downloads.push({
      videoId: `v-${i}`,
      filename: name,
      relativePath: name,
      sizeBytes: String(104857600 + i),
      downloadUrl: `https://media.invalid/${name}`,
      progress: 40,
      downloadedBytes: 41943040,
      status: 'paused',
      autoResume: false,
      rootName: 'Footprint',
      folderId: null,
      localPath: `${folder}/Footprint/${name}`,
      queuedAt: now - (count - i) * 1000,
    });
  } else {
    uploads.push({
      id: `${now}-${i}`,
      fileName: name,
      filePath: `${folder}/${name}`,
      fileSize: 104857600 + i,
      projectId: 'p-1',
      folderId: null,
      progress: 40,
      chunksCompleted: 4,
      totalChunks: 10,
      chunkSize: 10485760,
      status: 'paused',
      autoResume: false,
      queuedAt: now - (count - i) * 1000,
    });
  }
}
process.stdout.write(`${JSON.stringify({ version: 2, savedAt: now, items: downloads, uploads })}\n`);
