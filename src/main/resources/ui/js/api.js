// Every request the page sends, with its members in argument order.
// A member passed as undefined is left out of the request.
export const METHODS = Object.freeze({
  showLogFile: [],
  showDirectory: ['path'],
  getFileManagerName: [],
  getHomeFolder: [],
  sendFeedback: [],
  getApplicationStatuses: [],
  getSelfUpdateStatus: [],
  hideWindow: [],
  announce: ['text'],
  quitApplication: [],
  openSystemProxySettings: [],
  updateAllInstalledApplications: [],
  openLink: ['link'],
  config: [],
  updateFeed: [],
  updateSelf: [],
  purgeOldVersions: [],
  getOldVersions: [],
  openEventLog: [],
  forceSubmitStatistics: [],
  telvexEvent: ['group', 'event', 'data'],
  readClipboard: [],
  hvPrivacyPolicyAccepted: ['accepted', 'statistics'],
  getUserAgreement: [],
  hvAccountLogin: [],
  hvAccountSwitch: ['account'],
  hvAccountLogout: [],
  stopAction: ['id'],
  saveSettings: ['settings'],
  getSettings: [],
  saveInstallLocation: ['location'],
  'projects:refresh': [],
  'projects:open': ['project', 'item'],
  'projects:markHidden': ['project', 'value'],
  'projects:markFavorite': ['project', 'value'],
  'projects:setDefaultOpenItem': ['project', 'item'],
  'projects:removeDefaultOpenItem': ['project'],
  installApplication: ['tool', 'item'],
  uninstallApplication: ['tool'],
  acceptLAAndInstallApplication: ['licenseHtml', 'tool', 'item'],
  activateApplication: ['tool', 'item'],
  updateApplication: ['tool'],
  rollbackApplication: ['tool'],
  downgradeApplication: ['tool'],
  renameApplication: ['tool', 'name'],
  skipUpdate: ['tool'],
  installDriftel: ['tool'],
  reorderLocalTools: ['tools'],
  reorderManuallyInstalledTools: ['tools'],
  reorderSubitems: ['tool', 'subitems'],
  updateLocalApplication: ['tool'],
  openUserVmOptionsFile: ['tool'],
  applySettingsModel: ['tool', 'settings'],
  saveChannelSettings: ['tool', 'settings'],
  // Answered by the window itself with a folder chooser.
  selectDirectoryDialog: ['caption', 'directory'],
});

// Builds one function per method: api.installApplication(tool, item) sends
// {"method":"installApplication","tool":...,"item":...}.
export function createApi(call) {
  const api = {};
  for (const [method, members] of Object.entries(METHODS)) {
    api[method] = (...values) => {
      const request = {};
      members.forEach((member, i) => {
        if (values[i] !== undefined) request[member] = values[i];
      });
      return call(method, request);
    };
  }
  return api;
}
