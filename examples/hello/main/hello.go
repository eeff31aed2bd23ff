components {
  id: "script"
  component: "/main/hello.scriptc"
}
components {
  id: "camera"
  component: "/main/hello.camerac"
}
