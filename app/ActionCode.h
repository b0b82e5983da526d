#pragma once

namespace srx {

// The internal action numbers; fixed values shared by the command line and the JSON requests.
enum class ActionCode : int {
    None = 0,
    WriteControllerVariable = 1,
    ReadControllerVariable = 2,
    CommitVariables = 3,
    AssignNodeId = 4,
    ClearNodeIds = 5,
    DownloadDiagnosticLog = 6,
    DownloadConfigurationLog = 7,
    EraseLogs = 8,
    FactoryReset = 9,
    ComputeBarrierGeometry = 10,
    InjectSensorFault = 11,
    InjectControllerFault = 12,
    WriteSerialNumber = 13,
    ReadSerialNumber = 14,
    UpdateFirmware = 15,
    ReadBootVariable = 16,
    ReadConfiguration = 17,
    WriteConfiguration = 18,
    ChangePassword = 19,
    CheckPassword = 20,
    WriteSensorVariable = 21,
    ReadSensorVariable = 22,
    ReadRevision = 23,
    ReadStatus = 24,
    ReadParametersRevision = 25,
    BlinkSensor = 26,
    ReadAlarmStatus = 27,
    StoreAngles = 28,
    SensorFactoryReset = 29,
    SensorTest = 30,
    Validation = 31,
    ReadStatusCompact = 32,
    ReadAlarmStatusCompact = 33,
    RestoreDefaults = 34,
    ReadMuting = 35,
    // Not the controller's: answered by the program itself, without a link.
    ReadVersion = 36,
    // Commissioning: who the controller is, its configuration kept, put back, compared, shown.
    Identify = 37,
    SaveConfiguration = 38,
    LoadConfiguration = 39,
    DiffConfiguration = 40,
    ReportConfiguration = 41,
    // A person walks through a sensor's field; the program waits until the sensor detects it.
    WalkTest = 42,
};

}  // namespace srx
