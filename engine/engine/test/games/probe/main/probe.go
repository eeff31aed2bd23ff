components {
  id: "body"
  component: "/main/probe.probec"
}
