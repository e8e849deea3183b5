# The layers of the tree and the one direction their dependencies go: each component may include
# and link the components listed after its name, and whatever those may. Nothing else: an include
# or link against this direction fails the "layers" test (cmake/CheckLayers.cmake).
#
# A component is named by the first directory below src/mev/ (and below platform/):
# src/mev/platform/net is "net", its headers included as "mev/platform/net/X.h". The prefixes
# "src/", "mev/" and "platform/" are each optional, so that the check's own fixture tree
# (tests/layers) can be small.
set(MEV_LAYERS
  "foundation:"
  "log:foundation"
  "streams:foundation"
  "exec:foundation"
  "channel:foundation"
  "archive:foundation"
  "storage:foundation"
  "net:log,streams,exec"
  "ui:net,channel"
  # The contract between the bridge and its plug-ins: below the bridge that hosts them.
  "BridgeContract:foundation"
  # The JSON text of the contract's values, streamed into the channel's messages.
  "json:BridgeContract,channel"
  # The legacy download's HTTP helper and cookies: below the bridge, which makes its configuration.
  "http:net,BridgeContract,json"
  "bridge:ui,BridgeContract,json,http"
  "MEVFilesystemLib:net"
  "MEVFileTransferLib:net"
  "FilesystemPlugin:MEVFilesystemLib,BridgeContract,http,archive"
  "FileTransferPlugin:MEVFileTransferLib,BridgeContract,bridge,storage"
  "App:FilesystemPlugin,FileTransferPlugin")
