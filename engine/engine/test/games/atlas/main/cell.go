# The cell spans 0 to 16 from the component's origin: moved so that it is centred on the object.
components {
  id: "tilemap"
  component: "/main/cell.tilemapc"
  position { x: -8 y: -8 z: 0 }
}
