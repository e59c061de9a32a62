; The Windows installer of QIM PITCH: the VST3 bundle into the folder every Windows VST3 host
; scans, the Standalone app and the qim-pitch renderer into Program Files, a Start-menu shortcut,
; and an uninstaller registered with Windows. scripts/package-windows.sh compiles it, passing
;
;   makensis -DVERSION=0.1.0 -DVST3_BUNDLE=<bundle folder> -DSTANDALONE_EXE=<app .exe>
;            -DRENDERER_EXE=<qim-pitch.exe> -DLICENSE_FILE=<GPL-3 text>
;            -DTHIRD_PARTY_FILE=<the libraries' licence texts> -DREADME_FILE=<text>
;            -DOUTFILE=<setup .exe> installer.nsi
;
; Silent install: setup.exe /S [/D=C:\some folder] (/D last, unquoted). Silent uninstall: the
; QuietUninstallString it registers.

!define PRODUCT "QIM PITCH"
!define COMPANY "QIM Audio"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
; Where every Windows VST3 host looks: C:\Program Files\Common Files\VST3.
!define VST3_FOLDER "$COMMONFILES64\VST3"
!define BUNDLE_FOLDER "${VST3_FOLDER}\${PRODUCT}.vst3"
!define START_MENU_FOLDER "$SMPROGRAMS\${PRODUCT}"

!macro QIM_REQUIRE name
    !ifndef ${name}
        !error "pass -D${name}=... (scripts/package-windows.sh does)"
    !endif
!macroend
!insertmacro QIM_REQUIRE VERSION
!insertmacro QIM_REQUIRE VST3_BUNDLE
!insertmacro QIM_REQUIRE STANDALONE_EXE
!insertmacro QIM_REQUIRE RENDERER_EXE
!insertmacro QIM_REQUIRE LICENSE_FILE
!insertmacro QIM_REQUIRE THIRD_PARTY_FILE
!insertmacro QIM_REQUIRE README_FILE
!insertmacro QIM_REQUIRE OUTFILE

; A 64-bit setup program: the plug-in and the programs are 64-bit only, and a 64-bit process
; sees the real C:\Program Files, Common Files and registry without any redirection (so x64.nsh
; and its DisableX64FSRedirection have nothing to do; SetRegView 64 below only says it).
Unicode true
Target amd64-unicode
ManifestSupportedOS all
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

Name "${PRODUCT}"
OutFile "${OUTFILE}"
BrandingText "${COMPANY}"
InstallDir "$PROGRAMFILES64\${COMPANY}\${PRODUCT}"
; An update goes where the installed version is.
InstallDirRegKey HKLM "${UNINST_KEY}" "InstallLocation"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "CompanyName" "${COMPANY}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${COMPANY}"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${LICENSE_FILE}"
!define MUI_DIRECTORYPAGE_TEXT_TOP "Setup will install the ${PRODUCT} application and the \
    qim-pitch command-line renderer in the following folder. The VST3 plug-in always goes to \
    the Common Files\VST3 folder, where every VST3 host looks for it."
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Both halves act for all users, in the 64-bit registry, and only as an administrator
; (RequestExecutionLevel is a request that an account without elevation does not meet).
!macro QIM_INIT
    SetShellVarContext all
    SetRegView 64
    UserInfo::GetAccountType
    Pop $0
    ${If} $0 != "admin"
        MessageBox MB_ICONSTOP "Administrator rights are needed to change ${PRODUCT}." /SD IDOK
        SetErrorLevel 740 ; ERROR_ELEVATION_REQUIRED
        Quit
    ${EndIf}
!macroend

Function .onInit
    !insertmacro QIM_INIT
FunctionEnd

Function un.onInit
    !insertmacro QIM_INIT
FunctionEnd

; Adds the size in bytes of the file NAME in INSTDIR to $0.
!macro QIM_ADD_FILE_SIZE name
    FileOpen $2 "$INSTDIR\${name}" r
    FileSeek $2 0 END $3
    FileClose $2
    IntOp $0 $0 + $3
!macroend

Section "-${PRODUCT}"
    ; Whether this product made the VST3 folder (then its uninstaller removes it when empty),
    ; kept across updates.
    ReadRegDWORD $4 HKLM "${UNINST_KEY}" "CreatedVst3Folder"
    ${IfNot} ${FileExists} "${VST3_FOLDER}\*.*"
        StrCpy $4 1
    ${EndIf}
    IntOp $4 $4 + 0

    ; The bundle is one unit: an earlier version's copy goes first, so that no file of it that
    ; this version no longer has is left inside.
    RMDir /r "${BUNDLE_FOLDER}"
    SetOutPath "${BUNDLE_FOLDER}"
    File /r "${VST3_BUNDLE}/*"

    SetOutPath "$INSTDIR"
    File "/oname=${PRODUCT}.exe" "${STANDALONE_EXE}"
    File "/oname=qim-pitch.exe" "${RENDERER_EXE}"
    File "/oname=README.txt" "${README_FILE}"
    File "/oname=LICENSE.txt" "${LICENSE_FILE}"
    File "/oname=THIRD-PARTY-LICENCES.txt" "${THIRD_PARTY_FILE}"
    WriteUninstaller "$INSTDIR\Uninstall.exe"

    CreateDirectory "${START_MENU_FOLDER}"
    CreateShortcut "${START_MENU_FOLDER}\${PRODUCT}.lnk" "$INSTDIR\${PRODUCT}.exe"

    ; What Settings > Apps shows, in KB: the bundle and this product's files in INSTDIR (which
    ; may be a folder that holds other files too).
    ${GetSize} "${BUNDLE_FOLDER}" "/S=0B /G=1" $0 $2 $3
    !insertmacro QIM_ADD_FILE_SIZE "${PRODUCT}.exe"
    !insertmacro QIM_ADD_FILE_SIZE "qim-pitch.exe"
    !insertmacro QIM_ADD_FILE_SIZE "README.txt"
    !insertmacro QIM_ADD_FILE_SIZE "LICENSE.txt"
    !insertmacro QIM_ADD_FILE_SIZE "THIRD-PARTY-LICENCES.txt"
    !insertmacro QIM_ADD_FILE_SIZE "Uninstall.exe"
    IntOp $0 $0 + 1023
    IntOp $0 $0 / 1024

    WriteRegStr HKLM "${UNINST_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINST_KEY}" "Publisher" "${COMPANY}"
    WriteRegStr HKLM "${UNINST_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKLM "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegStr HKLM "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\${PRODUCT}.exe"
    WriteRegDWORD HKLM "${UNINST_KEY}" "EstimatedSize" $0
    WriteRegDWORD HKLM "${UNINST_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINST_KEY}" "NoRepair" 1
    WriteRegDWORD HKLM "${UNINST_KEY}" "CreatedVst3Folder" $4
SectionEnd

; Removes what the installer put in place and nothing else: INSTDIR may be a folder the user
; chose that holds other files, so it goes only when empty, file by file.
Section "Uninstall"
    ReadRegDWORD $4 HKLM "${UNINST_KEY}" "CreatedVst3Folder"
    RMDir /r "${BUNDLE_FOLDER}"
    ${If} $4 = 1
        RMDir "${VST3_FOLDER}"
    ${EndIf}

    Delete "${START_MENU_FOLDER}\${PRODUCT}.lnk"
    RMDir "${START_MENU_FOLDER}"

    Delete "$INSTDIR\${PRODUCT}.exe"
    Delete "$INSTDIR\qim-pitch.exe"
    Delete "$INSTDIR\README.txt"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\THIRD-PARTY-LICENCES.txt"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    ; The company folder of the default INSTDIR, when no other product of ours is left in it.
    ${GetParent} "$INSTDIR" $0
    ${GetFileName} "$0" $1
    ${If} $1 == "${COMPANY}"
        RMDir "$0"
    ${EndIf}

    DeleteRegKey HKLM "${UNINST_KEY}"
SectionEnd
